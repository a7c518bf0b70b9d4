// SPDX-License-Identifier: GPL-3.0-or-later
// Server texts longer than the shown limit are cut; a cut inside a UTF-8
// character must not turn the whole text into Windows-1252.
#include "text_decode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using koriva::app::DecodeServerText;
using koriva::app::kMaxShownTextBytes;

struct CutCase {
    const char* name;
    std::size_t before;       // ASCII bytes before the character
    const char* character;    // the bytes of one character (or a Latin-1 byte)
    const char* expectedEnd;  // what the shown text ends with, after the ASCII
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutAtTheLimit : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAtTheLimit, KeepsTheEncodingOfTheText)
{
    const CutCase& c = GetParam();
    const std::string text = std::string(c.before, 'a') + c.character + "and the rest of a long title";
    const QString expected =
        QString(static_cast<qsizetype>(c.before), QLatin1Char('a')) + QString::fromUtf8(c.expectedEnd);
    EXPECT_EQ(DecodeServerText(text.c_str()), expected);
}

const std::size_t kLimit = kMaxShownTextBytes;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CutAtTheLimit, ::testing::Values(
    // The limit after the first byte of ü (C3 BC): the character goes.
    CutCase{"two_byte_split", kLimit - 1, "\xC3\xBC", ""},
    // Ending right at the limit it stays whole.
    CutCase{"two_byte_whole", kLimit - 2, "\xC3\xBC", "\xC3\xBC"},
    // The euro sign (E2 82 AC), cut after its first or its second byte.
    CutCase{"three_byte_after_one", kLimit - 1, "\xE2\x82\xAC", ""},
    CutCase{"three_byte_after_two", kLimit - 2, "\xE2\x82\xAC", ""},
    // A four-byte character (U+1F3B5) cut after one, two or three of its bytes.
    CutCase{"four_byte_after_one", kLimit - 1, "\xF0\x9F\x8E\xB5", ""},
    CutCase{"four_byte_after_two", kLimit - 2, "\xF0\x9F\x8E\xB5", ""},
    CutCase{"four_byte_after_three", kLimit - 3, "\xF0\x9F\x8E\xB5", ""},
    CutCase{"four_byte_whole", kLimit - 4, "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    // A Latin-1 text stays Windows-1252, cut at the limit itself: e9 is é.
    CutCase{"latin1_at_the_limit", kLimit - 1, "\xE9", "\xC3\xA9"},
    // Windows-1252 bytes that look like the rest of a UTF-8 character (a9
    // is ©) start none: the text is Windows-1252, cut at the limit.
    CutCase{"latin1_continuation_lookalikes_at_the_limit", kLimit - 1, "\xA9\xA9", "\xC2\xA9"},
    // Nor do they shorten the text before them when they come past the limit.
    CutCase{"latin1_lookalike_past_the_limit", kLimit, "\xB0", ""}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });
// clang-format on

}  // namespace
