// SPDX-License-Identifier: GPL-3.0-or-later
// A line slower than the stream, against the rig's Icecast behind a real
// bandwidth cap (tests/rig/slow_line.sh): the sound pauses cleanly while
// the buffer refills, and what is heard between pauses is never a scrap.
// Listened to on the null sink.
#include "rig_engine_test.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <vector>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;

// Silence this long is a pause; a heard piece shorter than this is a scrap.
constexpr double kPauseMs = 20;
constexpr double kShortestPiece = 1.0;
// On the 64 kbit/s line of the test the 128 kbit/s stream runs dry about
// 8 s after it starts playing and plays again about 8 s later.
constexpr double kListen = 26;

class SlowLine : public RigEngineTest {
protected:
    SlowLine() : RigEngineTest(Device::AsTheProgram) {}
};

TEST_F(SlowLine, TheSoundPausesForBufferingAndNoPieceHeardIsAScrap)
{
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    BASS_SetConfig(KORIVA_CONFIG_REBUFFER, 1);
    BASS_SetConfig(KORIVA_CONFIG_LIVE_EDGE, 1);
    BASS_SetConfig(KORIVA_CONFIG_QUALITY_WATCH, 1);
    SinkRecorder recorder;
    recorder.start();
    const OpenResult opened = openStream(env_.icecastUrl("/mp3"));
    ASSERT_NE(opened.handle, 0u) << "open failed with " << opened.error;
    BufferingLog log;
    ASSERT_NE(BASS_ChannelSetSync(opened.handle, KORIVA_SYNC_BUFFERING, 0, &BufferingLog::onSync, &log), 0u);
    BufferingLog lineRates;  // the same shape: every report's data
    ASSERT_NE(BASS_ChannelSetSync(opened.handle, KORIVA_SYNC_LINE_RATE, 0, &BufferingLog::onSync, &lineRates), 0u);
    prebufferLikeWorker(opened.handle, 30s);
    ASSERT_TRUE(BASS_ChannelPlay(opened.handle, 0));
    const double playing = recorder.now();
    const Recording heard = recorder.recordUntil(playing + kListen);
    BASS_StreamFree(opened.handle);
    recorder.stop();

    const auto first = firstAudible(heard, 0.01f, playing);
    ASSERT_TRUE(first.has_value()) << "nothing heard";
    const std::vector<Gap> gaps = silentGaps(heard, kPauseMs, 0.01f, *first, playing + kListen);
    ASSERT_FALSE(gaps.empty()) << "the stream never ran dry: is the line capped?";
    // Every piece that a pause ends, from the first sound on, lasts.
    double pieceStart = *first;
    for (const Gap& gap : gaps) {
        std::cout << "heard " << (gap.start - pieceStart) << " s from " << pieceStart << ", then silent " << gap.length
                  << " s\n";
        EXPECT_GE(gap.start - pieceStart, kShortestPiece)
            << "a piece of " << (gap.start - pieceStart) << " s heard at " << pieceStart;
        pieceStart = gap.start + gap.length;
    }
    const auto reports = log.snapshot();
    ASSERT_FALSE(reports.empty()) << "no buffering reported";
    EXPECT_LE(reports.front(), 100u) << "a pause starts with its fill";
    EXPECT_NE(std::find(reports.begin(), reports.end(), KORIVA_BUFFERING_RESUMED), reports.end())
        << "the sound never resumed; pauses at " << gaps.front().start << ", fill reported "
        << ::testing::PrintToString(reports);

    // What the line carried, once a second: the cap, never the stream's
    // 128 kbit/s, and never a full buffer, as the buffer never filled.
    std::vector<std::uint32_t> rates = lineRates.snapshot();
    std::cout << "line rates " << ::testing::PrintToString(rates) << "\n";
    ASSERT_GE(rates.size(), static_cast<std::size_t>(kListen * 0.8)) << "not reported once a second";
    EXPECT_EQ(std::count(rates.begin(), rates.end(), KORIVA_LINE_RATE_AHEAD), 0);
    std::sort(rates.begin(), rates.end());
    const std::uint32_t median = rates[rates.size() / 2];
    EXPECT_GE(median, 48'000u);
    EXPECT_LE(median, 72'000u);
}

}  // namespace
}  // namespace koriva::test
