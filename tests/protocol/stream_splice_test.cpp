// SPDX-License-Identifier: GPL-3.0-or-later
// Joining a new connection to a playing stream, on real encoder output: what
// comes out after the splice must continue the held bytes exactly where the
// server repeated them, and start at a frame where it did not.
#include "protocol/stream_splice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace koriva::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_fixture(const std::string& name)
{
    std::ifstream in(std::string(KORIVA_PROTOCOL_FIXTURE_DIR) + "/" + name, std::ios::binary);
    Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < 4096)
        ADD_FAILURE() << "fixture " << name << " is missing or short: the build makes it with ffmpeg";
    return b;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to = SIZE_MAX)
{
    to = std::min(to, b.size());
    return {b.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)), b.begin() + static_cast<std::ptrdiff_t>(to)};
}

struct Spliced {
    StreamSplicer::Outcome outcome;
    std::uint64_t skipped;
    Bytes out;
};

// Feeds `fresh` in pieces of `chunk` bytes, then ends the connection.
Spliced splice(const Bytes& held, const Bytes& fresh, std::size_t chunk, Container container = Container::Mp3)
{
    SpliceHistory history(256 * 1024);
    history.append(held.data(), held.size());
    StreamSplicer splicer(history.bytes(), container);
    Bytes out;
    const StreamSplicer::Emit emit = [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); };
    for (std::size_t i = 0; i < fresh.size(); i += chunk)
        splicer.feed(fresh.data() + i, std::min(chunk, fresh.size() - i), emit);
    splicer.finish(emit);
    return {splicer.outcome(), splicer.skipped(), out};
}

bool isMp3FrameStart(const Bytes& b, std::size_t at)
{
    return at + 1 < b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0;
}

struct RepeatCase {
    const char* name;
    std::size_t heldEnd;   // the old connection gave [0, heldEnd)
    std::size_t newStart;  // the new one starts here (before heldEnd: a repeat)
};

class RepeatSkipped : public ::testing::TestWithParam<RepeatCase> {};

// Icecast's replay on connect, a repeat shorter than what the splicer looks
// at, and a replay reaching back past everything held: the bytes after the
// splice are exactly the ones that follow what was held, whatever pieces
// the connection delivers them in.
TEST_P(RepeatSkipped, OutputContinuesTheHeldBytesExactly)
{
    const Bytes mp3 = read_fixture("cbr128.mp3");
    const RepeatCase& c = GetParam();
    const Bytes held = slice(mp3, 0, c.heldEnd);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{1460}, std::size_t{65536}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const Spliced s = splice(held, slice(mp3, c.newStart), chunk);
        EXPECT_EQ(s.outcome, StreamSplicer::Outcome::Continued);
        EXPECT_EQ(s.skipped, c.heldEnd - c.newStart);
        EXPECT_TRUE(s.out == slice(mp3, c.heldEnd)) << "bytes after the splice differ from the stream's own";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatSkipped,
    ::testing::Values(RepeatCase{"replay_8k", 12000, 4000}, RepeatCase{"repeat_shorter_than_probe", 12000, 11000},
                      RepeatCase{"repeat_of_minimum_length", 12000, 12000 - StreamSplicer::kMinOverlap},
                      RepeatCase{"replay_of_everything_held", 6000, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// A restarted encoder, or an outage longer than the server's replay: nothing
// repeats, and the new bytes join at their first frame, skipping the piece
// of a frame a connection may start with.
TEST(StreamSplice, WithoutRepeatJoinsAtTheFirstFrame)
{
    const Bytes mp3 = read_fixture("cbr128.mp3");
    const Bytes held = slice(mp3, 0, 6000);
    for (const std::size_t start : {std::size_t{9001}, std::size_t{6000}}) {
        SCOPED_TRACE("new connection starts at " + std::to_string(start));
        const Spliced s = splice(held, slice(mp3, start), 700);
        ASSERT_EQ(s.outcome, StreamSplicer::Outcome::Joined);
        const std::size_t joined = start + s.skipped;
        EXPECT_TRUE(isMp3FrameStart(mp3, joined)) << "joined at " << joined;
        EXPECT_LT(s.skipped, 1500u) << "more than a frame or two dropped";
        EXPECT_TRUE(s.out == slice(mp3, joined));
    }
}

// Bytes that only look like a repeat (a steady tone's frames recur) keep
// coming at the stream's pace: the skip is given up, and what was taken for
// the repeat is passed on after all, from its first frame on, so nothing of
// the new connection is lost.
TEST(StreamSplice, GivenUpRepeatPassesOnWhatWasHeldBack)
{
    const Bytes mp3 = read_fixture("cbr128.mp3");
    SpliceHistory history(256 * 1024);
    history.append(mp3.data(), 12000);
    StreamSplicer splicer(history.bytes(), Container::Mp3);
    Bytes out;
    const StreamSplicer::Emit emit = [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); };
    splicer.feed(mp3.data() + 2001, 5000, emit);
    ASSERT_TRUE(splicer.skipping());
    EXPECT_TRUE(out.empty());
    splicer.stop_skipping(emit);
    splicer.feed(mp3.data() + 7001, mp3.size() - 7001, emit);
    ASSERT_EQ(splicer.outcome(), StreamSplicer::Outcome::Joined);
    const std::size_t joined = mp3.size() - out.size();
    EXPECT_GE(joined, 2001u);
    EXPECT_LT(joined, 2001u + 1500u) << "more than a frame or two dropped";
    EXPECT_TRUE(isMp3FrameStart(mp3, joined)) << "joined at " << joined;
    EXPECT_EQ(splicer.skipped(), joined - 2001);
}

TEST(StreamSplice, AnotherFormatCannotContinueTheStream)
{
    const Bytes held = slice(read_fixture("cbr128.mp3"), 0, 8000);
    const Spliced s = splice(held, read_fixture("aac64.adts"), 1000);
    EXPECT_EQ(s.outcome, StreamSplicer::Outcome::NoFrame);
    EXPECT_TRUE(s.out.empty());
}

// A connection that ends before the splicer has seen enough is judged on
// what it brought.
TEST(StreamSplice, ShortConnectionDecidesOnWhatCame)
{
    const Bytes mp3 = read_fixture("cbr128.mp3");
    const Spliced s = splice(slice(mp3, 0, 12000), slice(mp3, 10000, 13000), 512);
    EXPECT_EQ(s.outcome, StreamSplicer::Outcome::Continued);
    EXPECT_TRUE(s.out == slice(mp3, 12000, 13000));
}

// A stretch that repeats within the stream itself (digital silence, a test
// tone's identical frames) matches in many places; whichever is taken, the
// sound after the splice must go on in step, never play a piece twice.
TEST(StreamSplice, PeriodicBytesStayInStep)
{
    Bytes pattern(418);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Bytes stream;
    while (stream.size() < 40000)
        stream.insert(stream.end(), pattern.begin(), pattern.end());
    const Spliced s = splice(slice(stream, 0, 20000), slice(stream, 5000), 999);
    ASSERT_EQ(s.outcome, StreamSplicer::Outcome::Continued);
    Bytes joined = slice(stream, 0, 20000);
    joined.insert(joined.end(), s.out.begin(), s.out.end());
    for (std::size_t i = 0; i < joined.size(); ++i)
        ASSERT_EQ(joined[i], pattern[i % pattern.size()]) << "out of step at byte " << i;
}

TEST(SpliceHistory, KeepsTheLastBytesWhateverThePieces)
{
    Bytes all(10000);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{333}, std::size_t{4096}, std::size_t{10000}}) {
        SpliceHistory history(3000);
        for (std::size_t i = 0; i < all.size(); i += piece)
            history.append(all.data() + i, std::min(piece, all.size() - i));
        const auto kept = history.bytes();
        EXPECT_TRUE(Bytes(kept.begin(), kept.end()) == slice(all, 7000)) << "piece " << piece;
    }
}

}  // namespace
}  // namespace koriva::protocol
