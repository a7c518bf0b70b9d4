// SPDX-License-Identifier: GPL-3.0-or-later
// The pure pieces of playback: the title reader, the header walk, the fill
// percentage, the volume value and the level split.
#include "figures.h"
#include "header_tags.h"
#include "stream_title.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace koriva::playback {
namespace {

// One metadata text and the result expected for it. nullopt means the field was not found, while
// an empty string means the field is there with nothing in it, so the two must stay distinct.
struct TitleCase {
    std::string meta;
    std::optional<std::string> title;
};

std::vector<TitleCase> titleCases()
{
    // The sizes fill a block of 4080 characters without a NUL: 13 for the field and its opening
    // quote, 4064 for the title and 2 for the closing pair make 4079, and the resize adds a single
    // 'y'. The title must end at the closing pair and leave that 'y' out.
    const std::string longTitle(4080 - 16, 'x');
    std::string noNul4080 = "StreamTitle='" + longTitle + "';";
    noNul4080.resize(4080, 'y');
    return {
        {"StreamTitle='Artist - Song';", "Artist - Song"},
        {"StreamTitle='Artist - Song';StreamUrl='http://x/';", "Artist - Song"},
        {"StreamTitle='';", ""},
        {"StreamTitle='Artist - Song'", "Artist - Song"},  // closing quote ends the text
        {"StreamTitle='No closing quote", "No closing quote"},
        {"StreamTitle=", ""},
        {"StreamTitle='", ""},
        {"StreamTitle='Artist - Song; Remix';", "Artist - Song; Remix"},
        {"StreamTitle='Guns N' Roses - Patience';", "Guns N' Roses - Patience"},
        {R"(StreamTitle="Double "quoted";)", R"(Double "quoted)"},
        {"StreamUrl='http://x/';StreamTitle='After Url';", "After Url"},
        {"StreamTitle=Unquoted title;StreamUrl='';", "Unquoted title"},
        {"StreamTitle=Unquoted to the end", "Unquoted to the end"},
        {"streamtitle='wrong case';", std::nullopt},
        {"STREAMTITLE='wrong case';", std::nullopt},
        {"StreamUrl='only a url';", std::nullopt},
        {"", std::nullopt},
        {noNul4080, longTitle},
        {"StreamTitle='" + std::string(4080 - 13, 'z'), std::string(4080 - 13, 'z')},
    };
}

TEST(StreamTitle, ReadsEveryCaseOfTheTable)
{
    for (const TitleCase& c : titleCases()) {
        // Names the row in a failure message, cut to 60 characters because two rows are 4080 long.
        SCOPED_TRACE(c.meta.substr(0, 60));
        EXPECT_EQ(ReadStreamTitle(c.meta), c.title);
    }
}

std::vector<std::pair<NotificationCode, std::string>> walk(const std::string& list)
{
    std::vector<std::pair<NotificationCode, std::string>> seen;
    // Storing the text as a std::string copies it during the callback and makes the later
    // comparison go by content, not by pointer.
    WalkHeaderTags(list.c_str(), [&](NotificationCode code, const char* text) { seen.emplace_back(code, text); });
    return seen;
}

TEST(HeaderTags, SendsNameAndBitrateInListOrderWhateverTheLetterCase)
{
    using namespace std::string_literals;
    // The s suffix keeps the NULs inside the literal; a plain conversion would stop after the
    // status line. The space after "Icy-Name:" is kept in the result, an empty value is still
    // sent, and the two entries without a colon send nothing.
    const std::string list = "ICY 200 OK\0icy-br:128\0Icy-Name: Koriva & <b>Friends</b>\0"
                             "content-type:audio/mpeg\0ICY-BR:64\0icy-name:\0icy-nam\0icy-br\0\0"s;
    const std::vector<std::pair<NotificationCode, std::string>> expected = {
        {kBitrate, "Bitrate: 128"},
        {kStationName, " Koriva & <b>Friends</b>"},
        {kBitrate, "Bitrate: 64"},
        {kStationName, ""},
    };
    EXPECT_EQ(walk(list), expected);
}

TEST(HeaderTags, NullAndEmptyListsSendNothing)
{
    int calls = 0;
    WalkHeaderTags(nullptr, [&](NotificationCode, const char*) { ++calls; });
    // The list starts with an empty string, which is also what ends a list, so the walk stops at
    // once.
    WalkHeaderTags("\0", [&](NotificationCode, const char*) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(FillPercent, FollowsSigned64BitArithmetic)
{
    EXPECT_EQ(FillPercent(0, 1000), 0u);
    EXPECT_EQ(FillPercent(750, 1000), 75u);
    // 76.9 is cut to 76, not rounded up, and the next case shows that values above 100 are not
    // clamped.
    EXPECT_EQ(FillPercent(769, 1000), 76u);
    EXPECT_EQ(FillPercent(2000, 1000), 200u);
    EXPECT_EQ(FillPercent(123, 0), 0u);  // an end position of 0 counts as nothing buffered
    // All bits set (a failed query) is -1: -100 / len truncates toward zero.
    EXPECT_EQ(FillPercent(~0ull, 1000), 0u);
    // -100 / 50 is -2, which comes back as 4294967294 in the unsigned result.
    EXPECT_EQ(FillPercent(~0ull, 50), static_cast<std::uint32_t>(-2));
}

TEST(Volume, IsThePositionOverHundredAsNearestFloat)
{
    // EXPECT_EQ compares floats exactly, so a result one step away from the literal fails.
    EXPECT_EQ(VolumeForPosition(0), 0.0f);
    EXPECT_EQ(VolumeForPosition(37), 0.37f);
    EXPECT_EQ(VolumeForPosition(40), 0.4f);
    EXPECT_EQ(VolumeForPosition(100), 1.0f);
}

TEST(LevelBars, SplitsTheWordAndTreatsALowHalfOfFFFFAsFailure)
{
    EXPECT_EQ(BarsForLevel(0x20004000u).left, 0x4000);
    EXPECT_EQ(BarsForLevel(0x20004000u).right, 0x2000);
    // 0x8000 must come out as +32768, which a signed 16-bit value could not hold.
    EXPECT_EQ(BarsForLevel(0x00008000u).left, 32768);
    EXPECT_EQ(BarsForLevel(0x00008000u).right, 0);
    // 0x1234FFFF has a usable high half, yet both bars must be 0: the low half alone marks the
    // failure.
    for (std::uint32_t failed : {0xFFFFFFFFu, 0x0000FFFFu, 0x1234FFFFu}) {
        EXPECT_EQ(BarsForLevel(failed).left, 0);
        EXPECT_EQ(BarsForLevel(failed).right, 0);
    }
}

}  // namespace
}  // namespace koriva::playback
