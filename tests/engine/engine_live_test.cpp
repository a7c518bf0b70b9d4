// SPDX-License-Identifier: GPL-3.0-or-later
// Live playing against the rig: a switch from one mount to the other is
// heard as a crossfade, never a gap; between two mounts of one programme it
// is heard as neither a gap nor a piece lost or heard twice; and a process
// stopped for a while does not play what it held from before but joins the
// station anew. Listened to on the null sink.
#include "child_process.h"
#include "rig_engine_test.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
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

// Runs tests/rig/rig.sh with `args` and waits for it.
void rig(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"bash", KORIVA_RIG_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, ChildProcess::Output::Discard);
    const auto status = child.waitFor(60s);
    ASSERT_TRUE(status.has_value() && *status == 0) << "rig.sh " << args.front() << " failed";
}

// One step of the rig's one programme as heard: its note (the step's pitch
// is 300 * 2^(note / 12) Hz) and when it began and ended.
struct Step {
    int note;
    double start;
    double end;
};

// The steps heard in [from, to), from the left channel's rising zero
// crossings: a run of at least three periods of one note is a step.
std::vector<Step> heardSteps(const Recording& r, double from, double to)
{
    std::vector<Step> steps;
    const std::size_t last = r.frameAt(to);
    double previous = -1;  // time of the previous crossing
    int runNote = -1;
    int runLength = 0;
    double runStart = 0;
    double runEnd = 0;
    for (std::size_t f = std::max<std::size_t>(r.frameAt(from), 1); f < last; ++f) {
        const float a = r.left(f - 1);
        const float b = r.left(f);
        if (!(a < 0 && b >= 0))
            continue;
        const double t = r.timeOfFrame(f - 1) + (-a / (b - a)) / Recording::kRate;
        if (previous >= 0) {
            const double hz = 1.0 / (t - previous);
            const double note = 12 * std::log2(hz / 300);
            const int nearest = static_cast<int>(std::lround(note));
            const int heard = std::abs(note - nearest) < 0.3 && nearest >= 0 && nearest < 23 ? nearest : -1;
            if (heard == runNote && heard >= 0) {
                ++runLength;
                runEnd = t;
            } else {
                if (runNote >= 0 && runLength >= 3)
                    steps.push_back(Step{runNote, runStart, runEnd});
                runNote = heard;
                runLength = 1;
                runStart = previous;
                runEnd = t;
            }
        }
        previous = t;
    }
    if (runNote >= 0 && runLength >= 3)
        steps.push_back(Step{runNote, runStart, runEnd});
    return steps;
}

TEST_F(LivePlay, ASwitchBetweenTwoMountsOfOneProgrammeLosesAndRepeatsNothing)
{
    rig({"programme-start"});
    SinkRecorder recorder;
    recorder.start();
    KorivaStream playing = playBuffered("/one-mp3");
    const double started = recorder.now();
    std::vector<double> switches;
    for (const char* next : {"/one-aac", "/one-mp3"}) {
        std::this_thread::sleep_for(2s);
        const KorivaStream successor = playBuffered(next);
        switches.push_back(recorder.now());
        // Returns once the old stream has handed over.
        BASS_StreamFree(playing);
        playing = successor;
    }
    const Recording heard = recorder.recordUntil(recorder.now() + 1.5);
    BASS_StreamFree(playing);
    recorder.stop();
    rig({"programme-stop"});

    const auto first = firstAudible(heard, 0.01f, started);
    ASSERT_TRUE(first.has_value()) << "nothing heard";
    for (const Gap& gap : silentGaps(heard, kLongestSilenceMs, 0.01f, *first, heard.endTime() - 0.2))
        ADD_FAILURE() << gap.length * 1000 << " ms of silence at " << gap.start << " s (switches at " << switches[0]
                      << " and " << switches[1] << " s)";
    // Step after step in turn and on the beat of the feed's 100 ms: a piece
    // lost or heard twice puts a step out of turn or moves the beat.
    const std::vector<Step> steps = heardSteps(heard, *first + 0.3, heard.endTime() - 0.2);
    ASSERT_GT(steps.size(), 30u) << "the stepped tone was not heard";
    const double beat = std::fmod(steps[1].start, 0.1);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].note, (steps[i - 1].note + 5) % 23)
            << "step out of turn at " << steps[i].start << " s (switches at " << switches[0] << " and " << switches[1]
            << " s)";
        const double drift = std::remainder(steps[i].start - beat, 0.1);
        EXPECT_LT(std::abs(drift), 0.008)
            << "the beat moved by " << drift * 1000 << " ms at " << steps[i].start << " s";
    }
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
