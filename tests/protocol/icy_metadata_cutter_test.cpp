// SPDX-License-Identifier: GPL-3.0-or-later
// The cutter must hand on every audio byte exactly once and in order, and
// every metadata text as sent, however the pieces fall.
#include "protocol/icy_metadata_cutter.h"

#include <gtest/gtest.h>

#include <random>

#include "icy_stream_builder.h"

namespace koriva::protocol {
namespace {

using test::IcyStreamBuilder;

// What the callbacks delivered. Audio is joined into one run, so the result does not depend on how
// it was split, while texts keep one entry per report and show a doubled or missing one.
struct Received {
    std::vector<std::uint8_t> audio;
    std::vector<std::string> texts;
};

enum class Pieces { Whole, Bytewise, Random };

// Feeds the wire to a single cutter piece by piece, so its position inside an interval, a length
// byte or a block must survive from one call to the next. The result can then be compared with the
// same expectation for each way of cutting.
Received run(std::uint32_t metaint, const std::vector<std::uint8_t>& wire, Pieces pieces, unsigned seed = 1)
{
    IcyMetadataCutter cutter(metaint);
    Received got;
    const auto audio = [&got](const std::uint8_t* data, std::size_t size) {
        // The cutter must not report empty audio runs, for example when a piece ends exactly where
        // a metadata block begins.
        EXPECT_GT(size, 0u);
        got.audio.insert(got.audio.end(), data, data + size);
    };
    // The view is copied into a string at once, so nothing here relies on it staying valid after
    // the callback.
    const auto meta = [&got](std::string_view text) { got.texts.emplace_back(text); };

    std::mt19937 rng(seed);
    // Pieces from 1 byte to a little over two intervals, so that some hold
    // a whole interval and some split the length byte from its block.
    std::uniform_int_distribution<std::size_t> piece_size(1, 2 * static_cast<std::size_t>(metaint) + 300);
    std::size_t pos = 0;
    while (pos < wire.size()) {
        std::size_t n = wire.size() - pos;
        if (pieces == Pieces::Bytewise)
            n = 1;
        else if (pieces == Pieces::Random)
            n = std::min(n, piece_size(rng));
        cutter.feed(wire.data() + pos, n, audio, meta);
        pos += n;
    }
    return got;
}

// The builder holds both the bytes to send and the audio expected back. The texts are listed apart
// because a block with no text must produce no report.
struct CutterCase {
    const char* name;
    std::uint32_t metaint;
    IcyStreamBuilder stream;
    std::vector<std::string> texts;
};

void PrintTo(const CutterCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<CutterCase> cutter_cases()
{
    std::vector<CutterCase> cases;

    cases.push_back({"typical",
                     16000,
                     IcyStreamBuilder(16000)
                         .interval("StreamTitle='First';")
                         .interval("")
                         .interval("")
                         .interval("StreamTitle='Second';StreamUrl='';")
                         .interval("StreamTitle='Third';")
                         .tail(5000),
                     {"StreamTitle='First';", "StreamTitle='Second';StreamUrl='';", "StreamTitle='Third';"}});

    cases.push_back(
        {"length_zero_blocks_only", 8192, IcyStreamBuilder(8192).interval("").interval("").interval("").tail(100), {}});

    // 255 units of 16 are the most a one-byte length can announce. With no NUL in the block the
    // text has to end by the block's size, and the interval after it shows whether the cutter is
    // still in step.
    const std::string no_nul(255 * 16, 'T');
    cases.push_back({"full_4080_block_without_nul",
                     1000,
                     IcyStreamBuilder(1000).interval_raw(no_nul).interval("StreamTitle='after';").tail(10),
                     {no_nul, "StreamTitle='after';"}});

    // The explicit size keeps the inner NUL: 18 characters and 14 NULs make two units of 16. The
    // text ends at the first NUL, and the rest of the block must be dropped without reaching the
    // audio.
    const std::string nul_inside("StreamTitle='a\0b';\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32);
    cases.push_back(
        {"nul_inside_block", 500, IcyStreamBuilder(500).interval_raw(nul_inside).tail(499), {"StreamTitle='a"}});

    // The length byte is 3, not 0, yet the block holds no text, so it must be consumed without a
    // report. The "x" that follows proves the cutter found the next interval.
    cases.push_back({"all_padding_block",
                     500,
                     IcyStreamBuilder(500).interval_raw(std::string(48, '\0')).interval("x").tail(1),
                     {"x"}});

    // With one audio byte per interval, a length byte follows each of them. Every third interval
    // has an empty text, so 100 blocks of length zero mix with 200 real ones.
    IcyStreamBuilder every_byte(1);
    std::vector<std::string> every_texts;
    for (int i = 0; i < 300; ++i) {
        const std::string text = (i % 3 == 0) ? "" : "StreamTitle='" + std::to_string(i) + "';";
        every_byte.interval(text);
        if (!text.empty())
            every_texts.push_back(text);
    }
    cases.push_back({"metaint_one", 1, every_byte, every_texts});

    return cases;
}

class CutterTable : public testing::TestWithParam<CutterCase> {};

TEST_P(CutterTable, AudioAndTextsSurviveAnyPieces)
{
    const CutterCase& c = GetParam();
    const auto& wire = c.stream.wire();
    // These two ways of cutting do not use the seed, so one run of each is enough; random cutting
    // is repeated below with 20 seeds.
    for (Pieces p : {Pieces::Whole, Pieces::Bytewise}) {
        const Received got = run(c.metaint, wire, p);
        EXPECT_EQ(got.audio, c.stream.audio()) << "pieces " << static_cast<int>(p);
        EXPECT_EQ(got.texts, c.texts) << "pieces " << static_cast<int>(p);
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const Received got = run(c.metaint, wire, Pieces::Random, seed);
        EXPECT_EQ(got.audio, c.stream.audio()) << "seed " << seed;
        EXPECT_EQ(got.texts, c.texts) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CutterTable, testing::ValuesIn(cutter_cases()),
                         [](const testing::TestParamInfo<CutterCase>& param_info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs the names to be unique, so a new case must be named
                             // accordingly.
                             return std::string(param_info.param.name);
                         });

TEST(IcyMetadataCutter, MetaintZeroPassesEverythingAsAudio)
{
    // The values run through 0 to 255 again and again, so a cutter that took any of them for a
    // length byte would lose audio.
    std::vector<std::uint8_t> bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    const Received got = run(0, bytes, Pieces::Random);
    EXPECT_EQ(got.audio, bytes);
    EXPECT_TRUE(got.texts.empty());
}

TEST(IcyMetadataCutter, BlockIsReportedOnlyOnceComplete)
{
    IcyStreamBuilder stream(4);
    stream.interval("StreamTitle='x';");
    const auto& wire = stream.wire();
    IcyMetadataCutter cutter(4);
    int reports = 0;
    const auto audio = [](const std::uint8_t*, std::size_t) {};
    const auto meta = [&reports](std::string_view) { ++reports; };
    // The wire is 21 bytes: 4 of audio, the length byte 1 and a text of exactly 16. All but the
    // last arrive here, and the missing one is the text's own ";", not padding.
    cutter.feed(wire.data(), wire.size() - 1, audio, meta);
    EXPECT_EQ(reports, 0);
    cutter.feed(wire.data() + wire.size() - 1, 1, audio, meta);
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace koriva::protocol
