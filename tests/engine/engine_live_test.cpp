// SPDX-License-Identifier: GPL-3.0-or-later
// Live playing against the rig: a switch from one mount to the other is
// heard as a crossfade, never a gap; between two mounts of one programme it
// is heard as neither a gap nor a piece lost or heard twice; and a process
// stopped for a while does not play what it held from before but joins the
// station anew, and so does one whose station stalled for longer than the
// buffer. Listened to on the null sink.
#include "child_process.h"
#include "rig_engine_test.h"
#include "rig_script.h"
#include "sink_recorder.h"
#include "time_code.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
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
    LivePlay() : RigEngineTest(Device::AsTheProgram) {}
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

// Runs tests/rig/rig.sh with `args`; the test fails where it did not work.
void rig(const std::vector<std::string>& args)
{
    ASSERT_TRUE(runRig(args)) << "rig.sh " << args.front() << " failed";
}

// One step of the rig's one programme as heard: its note (the step's pitch
// is 300 * 2^(note / 12) Hz) and when it began and ended.
struct Step {
    int note;
    double start;
    double end;
};

// The steps heard in [from, to), from the left channel's rising zero
// crossings: a run of at least three periods of one note is a step, and a
// run of the note the last step had continues it (a coding artefact, or
// the crossfade, may break a step's periods for a moment).
std::vector<Step> heardSteps(const Recording& r, double from, double to)
{
    std::vector<Step> steps;
    const auto take = [&steps](int note, double start, double end) {
        if (!steps.empty() && steps.back().note == note)
            steps.back().end = end;
        else
            steps.push_back(Step{note, start, end});
    };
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
            const double note = 12 * std::log2(1.0 / (t - previous) / 300);
            const int nearest = static_cast<int>(std::lround(note));
            const int heard = std::abs(note - nearest) < 0.3 && nearest >= 0 && nearest < 23 ? nearest : -1;
            if (heard == runNote && heard >= 0) {
                ++runLength;
                runEnd = t;
            } else {
                if (runNote >= 0 && runLength >= 3)
                    take(runNote, runStart, runEnd);
                runNote = heard;
                runLength = 1;
                runStart = previous;
                runEnd = t;
            }
        }
        previous = t;
    }
    if (runNote >= 0 && runLength >= 3)
        take(runNote, runStart, runEnd);
    return steps;
}

TEST_F(LivePlay, ASwitchBetweenTwoMountsOfOneProgrammeLosesAndRepeatsNothing)
{
    rig({"programme-start"});
    // A new connection starts with the mount's burst of the recent past, up
    // to 64 KB: 4 s of the MP3, 8 s of the AAC once the feed has run that
    // long, as a station's feeds have.
    std::this_thread::sleep_for(4s);
    SinkRecorder recorder;
    recorder.start();
    KorivaStream playing = playBuffered("/one-mp3");
    const double started = recorder.now();
    std::vector<double> switches;
    std::vector<double> handed;
    // The AAC's start lies 4 s further back than the MP3's: the MP3 has
    // played long enough to have heard it before the switch to the AAC.
    for (const auto& [next, played] : {std::pair{"/one-aac", 5000ms}, std::pair{"/one-mp3", 2500ms}}) {
        std::this_thread::sleep_for(played);
        const KorivaStream successor = playBuffered(next);
        switches.push_back(recorder.now());
        // Returns once the old stream has handed over (the crossfade began).
        BASS_StreamFree(playing);
        handed.push_back(recorder.now());
        playing = successor;
    }
    const Recording heard = recorder.recordUntil(recorder.now() + 1.5);
    BASS_StreamFree(playing);
    recorder.stop();
    rig({"programme-stop"});

    const auto first = firstAudible(heard, 0.01f, started);
    ASSERT_TRUE(first.has_value()) << "nothing heard";
    // From a second before the first switch: the feed has only just begun,
    // and on a busy machine its first seconds may reach Icecast late, which
    // the first stream's start is heard to wait for.
    const double from = std::max(*first, switches[0] - 1.0);
    for (const Gap& gap : silentGaps(heard, kLongestSilenceMs, 0.01f, from, heard.endTime() - 0.2))
        ADD_FAILURE() << gap.length * 1000 << " ms of silence at " << gap.start << " s (switches at " << switches[0]
                      << " and " << switches[1] << " s)";
    // Step after step in turn and on the beat of the feed's 100 ms: a piece
    // lost or heard twice puts a step out of turn or moves the beat.
    const std::vector<Step> steps = heardSteps(heard, from, heard.endTime() - 0.2);
    ASSERT_GT(steps.size(), 20u) << "the stepped tone was not heard";
    // Where a step changed to the next: between the one's last period and
    // the other's first.
    const auto change = [&steps](std::size_t i) { return (steps[i - 1].end + steps[i].start) / 2; };
    const double beat = change(1);
    // Across each handover (it came shortly before its free returned) the
    // beat stays where it was: the median of its changes in the second
    // before and the second after, so that a coding artefact blurring one
    // change counts for nothing, and a pause for buffering elsewhere (it
    // moves the beat too) is not laid at the handover's door.
    const auto median = [](std::vector<double> d) {
        std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
        return d[d.size() / 2];
    };
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].note, (steps[i - 1].note + 5) % 23)
            << "step out of turn at " << change(i) << " s (switches at " << switches[0] << " and " << switches[1]
            << " s)";
    }
    for (std::size_t h = 0; h < handed.size(); ++h) {
        std::vector<double> before;
        std::vector<double> after;
        for (std::size_t i = 1; i < steps.size(); ++i) {
            const double at = change(i);
            const double drift = std::remainder(at - beat, 0.1);
            if (at > handed[h] - 1.25 && at < handed[h] - 0.25)
                before.push_back(drift);
            if (at > handed[h] + 0.05 && at < handed[h] + 1.05)
                after.push_back(drift);
        }
        ASSERT_GE(before.size(), 5u) << "too few steps heard before handover " << h;
        ASSERT_GE(after.size(), 5u) << "too few steps heard after handover " << h;
        EXPECT_LT(std::abs(median(after) - median(before)), 0.003)
            << "handover " << h << " at " << handed[h] << " s moved the beat by "
            << (median(after) - median(before)) * 1000 << " ms";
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

// A station that stalls for longer than the buffer (its Icecast stopped,
// then continued) answers the rejoin made meanwhile only as it runs again,
// and then with everything its source queued in the stall, as fast as the
// line carries it. The sound afterwards is as near the station as before,
// not the stall's length behind; other listeners connect during the stall
// as well, as a station's do.
TEST_F(LivePlay, AStationThatStalledIsHeardAsNearTheStationAsBeforeOnceItRunsAgain)
{
    const OwnStation station;
    SinkRecorder recorder;
    recorder.start();
    const OpenResult opened = openStream(station.url());
    ASSERT_NE(opened.handle, 0u) << "open failed with " << opened.error;
    prebufferLikeWorker(opened.handle);
    BASS_ChannelPlay(opened.handle, 0);
    std::this_thread::sleep_for(10s);
    const double stalled = recorder.now();
    ASSERT_TRUE(station.signalServer(SIGSTOP));
    std::this_thread::sleep_for(10s);
    ChildProcess listener({"curl", "-s", "--max-time", "14", "-o", "/dev/null", station.url()});
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(station.signalServer(SIGCONT));
    const double continued = recorder.now();
    const Recording heard = recorder.recordUntil(continued + 14.0);
    BASS_StreamFree(opened.handle);
    recorder.stop();

    const auto before = timeCodeOffset(heard, stalled - 5.0, stalled);
    ASSERT_TRUE(before.has_value()) << "no time code heard before the stall";
    const auto back = firstAudible(heard, 0.01f, continued);
    ASSERT_TRUE(back.has_value()) << "no sound after the stall";
    // What the station sent first after the stall, as it was heard.
    const auto after = timeCodeOffset(heard, *back, *back + 5.0);
    ASSERT_TRUE(after.has_value()) << "no time code heard after the stall";
    // Within a second of before. Nearer the station by a little more is no
    // fault: the rejoin plays from what a start plays from (three quarters
    // of the buffer), while the start before the stall, on a machine busy
    // enough (a sanitizer build on two cores), took more of the station's
    // burst and a fuller buffer before it played (-1.04 s seen there).
    const auto expectNear = [](double growth, const char* when) {
        EXPECT_LT(growth, 1.0) << when << " the sound was " << growth << " s further behind the station";
        EXPECT_GT(growth, -1.5) << when << " the sound was " << -growth << " s nearer the station";
    };
    const double growth = delayGrowth(*before, *after);
    expectNear(growth, "after the stall");
    // The latest of it, lest a stale start be hidden in the median.
    const auto latest = timeCodeOffset(heard, heard.endTime() - 5.0, heard.endTime());
    ASSERT_TRUE(latest.has_value());
    expectNear(delayGrowth(*before, *latest), "at the end");
    std::printf("sound back %.2f s after the station; %+.2f s behind the station compared with before\n",
                *back - continued, growth);
}

}  // namespace
}  // namespace koriva::test
