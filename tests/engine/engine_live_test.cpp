// SPDX-License-Identifier: GPL-3.0-or-later
// Live playing against the rig: a switch from one mount to the other is
// heard as a crossfade, never a gap, and a process stopped for a while
// does not play what it held from before but joins the station anew.
// Listened to on the null sink.
#include "child_process.h"
#include "rig_engine_test.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;

constexpr double kLongestSilenceMs = 20;

class LivePlay : public RigEngineTest {
protected:
    void SetUp() override
    {
        RigEngineTest::SetUp();
        BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
        BASS_SetConfig(KORIVA_CONFIG_REBUFFER, 1);
        BASS_SetConfig(KORIVA_CONFIG_LIVE_EDGE, 1);
        BASS_SetConfig(KORIVA_CONFIG_CROSSFADE, 1);
    }
    KorivaStream playBuffered(const char* mount)
    {
        const OpenResult opened = openStream(env_.icecastUrl(mount));
        EXPECT_NE(opened.handle, 0u) << mount << ": open failed with " << opened.error;
        prebufferLikeWorker(opened.handle);
        BASS_ChannelPlay(opened.handle, 0);
        return opened.handle;
    }
};

TEST_F(LivePlay, ASwitchOfMountsIsHeardWithoutAGapEitherWay)
{
    SinkRecorder recorder;
    recorder.start();
    KorivaStream playing = playBuffered("/mp3");
    const double started = recorder.now();
    std::vector<double> switches;
    for (const char* next : {"/aac", "/mp3"}) {
        std::this_thread::sleep_for(1500ms);
        // As the player does: the new stream is buffered while the old plays on.
        const KorivaStream successor = playBuffered(next);
        switches.push_back(recorder.now());
        BASS_StreamFree(playing);
        playing = successor;
    }
    const Recording heard = recorder.recordUntil(recorder.now() + 1.0);
    BASS_StreamFree(playing);
    recorder.stop();

    const auto first = firstAudible(heard, 0.01f, started);
    ASSERT_TRUE(first.has_value()) << "nothing heard";
    for (const Gap& gap : silentGaps(heard, kLongestSilenceMs, 0.01f, *first, heard.endTime() - 0.2))
        ADD_FAILURE() << gap.length * 1000 << " ms of silence at " << gap.start << " s (switches at " << switches[0]
                      << " and " << switches[1] << " s)";
    // Each mount's own tones after its switch: the new stream is what plays.
    EXPECT_GT(toneAmplitude(heard, 330, switches[0] + 0.3, switches[1] - 0.1).left, 0.05);
    EXPECT_GT(toneAmplitude(heard, 440, switches[1] + 0.3, heard.endTime() - 0.2).left, 0.05);
}

TEST_F(LivePlay, AProcessStoppedForSecondsJoinsTheStationAnewInsteadOfPlayingWhatItHeld)
{
    SinkRecorder recorder;
    recorder.start();
    const KorivaStream stream = playBuffered("/mp3");
    BufferingLog log;
    ASSERT_NE(BASS_ChannelSetSync(stream, KORIVA_SYNC_BUFFERING, 0, &BufferingLog::onSync, &log), 0u);
    std::this_thread::sleep_for(1500ms);
    // Stopped and continued from outside, as a sleeping laptop would be.
    const std::string pid = std::to_string(getpid());
    ChildProcess sleeper({"bash", "-c", "sleep 0.2; kill -STOP " + pid + "; sleep 3; kill -CONT " + pid});
    ASSERT_TRUE(sleeper.waitFor(10s).has_value());
    const double continued = recorder.now();
    const Recording heard = recorder.recordUntil(continued + 3.0);
    BASS_StreamFree(stream);
    recorder.stop();

    const auto reports = log.snapshot();
    ASSERT_FALSE(reports.empty()) << "what was held from before the stop was played";
    EXPECT_EQ(reports.back(), KORIVA_BUFFERING_RESUMED);
    // Joined anew, the sound plays on cleanly.
    const auto back = firstAudible(heard, 0.01f, continued - 0.5);
    ASSERT_TRUE(back.has_value()) << "no sound after the stop";
    EXPECT_LT(*back - continued, 1.5) << "the new connection took long";
    for (const Gap& gap : silentGaps(heard, kLongestSilenceMs, 0.01f, *back, heard.endTime() - 0.2))
        ADD_FAILURE() << gap.length * 1000 << " ms of silence at " << gap.start << " s";
}

}  // namespace
}  // namespace koriva::test
