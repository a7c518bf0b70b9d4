// SPDX-License-Identifier: GPL-3.0-or-later
// The output on a desktop, against the rig's real sound server: with the
// device options on, a restart of the server is heard through (the stream
// plays again by itself, from its buffer, within a second of the server's
// return), and an idle engine holds no running stream, so the sink
// suspends. Listened to on the build's null sink.
#include "child_process.h"
#include "engine_session.h"
#include "rig_engine_test.h"
#include "rig_env.h"
#include "rig_script.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kLongestSilenceMs = 20;
// No call may wait for a sound server that is not there.
constexpr auto kCallLimit = 100ms;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a command printed (pactl on the rig's server).
std::string output(const std::string& command)
{
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return text;
    std::array<char, 4096> chunk{};
    while (const std::size_t got = fread(chunk.data(), 1, chunk.size(), pipe.get()))
        text.append(chunk.data(), got);
    return text;
}

// Whether this process has a stream at the server that is not corked.
bool ourStreamRuns()
{
    std::istringstream lines(output("pactl list sink-inputs 2>/dev/null"));
    const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::string line;
    bool ours = false;
    bool running = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Sink Input #", 0) == 0) {
            if (ours && running)
                return true;
            ours = false;
            running = false;
        } else if (line.find("Corked:") != std::string::npos) {
            running = line.find("no") != std::string::npos;
        } else if (line.find(pid) != std::string::npos) {
            ours = true;
        }
    }
    return ours && running;
}

// The "Latency:" of the sink `name`: how far ahead of the device it has mixed.
long sinkLatencyUs(const std::string& name)
{
    std::istringstream lines(output("pactl list sinks 2>/dev/null"));
    std::string line;
    bool ours = false;
    while (std::getline(lines, line)) {
        if (line.find("Name: ") != std::string::npos)
            ours = line.substr(line.find("Name: ") + 6) == name;
        else if (ours && line.find("\tLatency: ") != std::string::npos)
            return std::atol(line.c_str() + line.find("Latency: ") + 9);
    }
    return -1;
}

// "RUNNING", "IDLE" or "SUSPENDED" of the sink `name`.
std::string sinkState(const std::string& name)
{
    std::istringstream lines(output("pactl list short sinks 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index;
        std::string sink;
        fields >> index >> sink;
        if (sink == name) {
            const std::size_t tab = line.find_last_of('\t');
            return tab == std::string::npos ? std::string() : line.substr(tab + 1);
        }
    }
    return {};
}

// The words a command printed, without the line's end.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A null sink of the test's own on the rig's sound server, for the length
// of the test. Its name is the build's sink's with a suffix: letters,
// digits and underscores only.
class ScratchSink {
public:
    explicit ScratchSink(std::string name)
        : name_(std::move(name)),
          module_(
              trimmed(output("pactl load-module module-null-sink sink_name=" + name_ +
                             " rate=44100 channels=2 sink_properties=device.description=" + name_ + " 2>/dev/null")))
    {
    }
    ~ScratchSink()
    {
        if (ok())
            output("pactl unload-module " + module_ + " 2>/dev/null");
    }
    ScratchSink(const ScratchSink&) = delete;
    ScratchSink& operator=(const ScratchSink&) = delete;
    [[nodiscard]] bool ok() const
    {
        return !module_.empty() && module_.find_first_not_of("0123456789") == std::string::npos;
    }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::string monitor() const { return name_ + ".monitor"; }

private:
    std::string name_;
    std::string module_;
};

// Silence played into a sink by a stream of its own, named to it: a null
// sink's monitor runs at the sink's steady pace only while something plays
// there (an idle one delivers a fraction of real time), and a recording's
// times are counted in frames. A stream that names its sink stays there.
ChildProcess silenceInto(const std::string& sink)
{
    return ChildProcess({"pacat", "--device=" + sink, "--raw", "--format=float32le", "--rate=44100", "--channels=2",
                         "--latency-msec=50", "--client-name=koriva-silence", "/dev/zero"},
                        ChildProcess::Output::Discard);
}

bool setDefaultSink(const std::string& name)
{
    return std::system(("pactl set-default-sink " + name + " 2>/dev/null").c_str()) == 0;
}

// What either of two sinks heard, on the time line of the first: `second`
// was started `later` seconds after `first`.
Recording heardOnEither(const Recording& first, const Recording& second, double later)
{
    Recording both = first;
    for (std::size_t frame = 0; frame < both.frames(); ++frame) {
        const double at = both.timeOfFrame(frame) - later - second.origin;
        const auto other = static_cast<long>(std::lround(at * Recording::kRate));
        if (other < 0 || static_cast<std::size_t>(other) >= second.frames())
            continue;
        both.samples[2 * frame] += second.left(static_cast<std::size_t>(other));
        both.samples[2 * frame + 1] += second.right(static_cast<std::size_t>(other));
    }
    return both;
}

template <typename Ready>
bool waitUntil(Ready ready, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The engine as the program starts it on a desktop: both device options on
// for this test's engine, off again after it.
class EngineOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_ = RigEnv::load();
        env_.applyToEnvironment();
        ASSERT_NE(BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, 1), 0);
        ASSERT_NE(BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, 1), 0);
        session_ = std::make_unique<EngineSession>();
        ASSERT_TRUE(session_->ok()) << "BASS_Init failed with " << BASS_ErrorGetCode();
    }
    void TearDown() override
    {
        session_.reset();
        BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, 0);
        BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, 0);
        // A test that failed with the server down leaves it up for the next.
        if (!waitUntil([] { return !output("pactl info 2>/dev/null").empty(); }, 0ms))
            runRig({"sound-start"});
    }
    // An idle sink of the rig suspends after 1 s, under PulseAudio and
    // under WirePlumber alike (the rig's sinks ask for it).
    static constexpr std::chrono::milliseconds kSuspendLimit = 4s;
    RigEnv env_;
    std::unique_ptr<EngineSession> session_;
};

TEST_F(EngineOutputTest, IdleHoldsNoRunningStreamAndPlayStartsAtOnce)
{
    // Before the first play: corked, and the sink suspends.
    EXPECT_TRUE(waitUntil([] { return !ourStreamRuns(); }, 2s)) << "the idle engine's stream runs";
    EXPECT_TRUE(waitUntil([&] { return sinkState(env_.sink()) == "SUSPENDED"; }, kSuspendLimit))
        << "the sink stayed " << sinkState(env_.sink());

    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const OpenResult open = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    ASSERT_GE(prebufferLikeWorker(open.handle), 0);
    // The null sink, woken from suspending by the recording, first mixes
    // two seconds ahead and takes a while to come down to what a stream
    // asks; a play before that is heard up to 150 ms late (the server's
    // doing, not ours).
    EXPECT_TRUE(waitUntil([&] { return sinkLatencyUs(env_.sink()) < 60000; }, 3s));
    const double played = recorder.now();
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    EXPECT_TRUE(waitUntil([] { return ourStreamRuns(); }, 1s)) << "no stream plays";
    const Recording r = recorder.recordUntil(played + 2.0);
    const auto first = firstAudible(r, 0.01f, played);
    ASSERT_TRUE(first.has_value()) << "nothing heard after the play";
    std::cout << "first sound " << (*first - played) << " s after the play\n";
    // The queue is long, but a play starts it afresh: heard at once (how
    // soon is the bench's to measure).
    EXPECT_LT(*first - played, 0.5) << "first sound " << (*first - played) << " s after the play";
    const auto tone = toneAmplitude(r, kLeftHz, *first + 0.1, played + 2.0);
    EXPECT_GT(tone.left, 0.3);
    EXPECT_TRUE(silentGaps(r, kLongestSilenceMs, 0.01f, *first + 0.05, played + 2.0).empty());
    const SineBreak jump = largestSineBreak(r, kLeftHz, kRightHz, *first + 0.05, played + 2.0);
    EXPECT_LT(jump.deviation, kLargestSteadyBreak) << (jump.at - *first) << " s after the first sound";
    recorder.stop();

    // After a stop (which frees the player's stream): idle again, and the
    // sink suspends.
    ASSERT_NE(BASS_ChannelStop(open.handle), 0);
    EXPECT_TRUE(waitUntil([] { return !ourStreamRuns(); }, 1s)) << "the stopped engine's stream runs";
    EXPECT_TRUE(waitUntil([&] { return sinkState(env_.sink()) == "SUSPENDED"; }, kSuspendLimit))
        << "the sink stayed " << sinkState(env_.sink());
}

TEST_F(EngineOutputTest, SoundServerRestartIsHeardThrough)
{
    const OpenResult open = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    ASSERT_GE(prebufferLikeWorker(open.handle), 0);
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelGetLevel(open.handle) != 0; }, 2s)) << "no level before";

    ASSERT_TRUE(runRig({"sound-kill"}));
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelGetLevel(open.handle) == 0; }, 500ms))
        << "the level stays up with nothing heard";
    // Meanwhile every call answers at once, and the stream lives on.
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    EXPECT_NE(BASS_ChannelSetAttribute(open.handle, BASS_ATTRIB_VOL, 1.0f), 0);
    EXPECT_EQ(BASS_ChannelGetLevel(open.handle), 0u);
    EXPECT_NE(BASS_ChannelStop(open.handle), 0);  // the player's stream: freed
    EXPECT_LT(Clock::now() - start, kCallLimit);
    // A play during the outage connects and buffers, to be heard later.
    const OpenResult again = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(again.handle, 0u) << "open failed with " << again.error;
    ASSERT_GE(prebufferLikeWorker(again.handle), 0);
    EXPECT_NE(BASS_ChannelPlay(again.handle, 0), 0);
    // Longer than the quick tries: the server is back during the slow ones.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(BASS_StreamGetFilePosition(again.handle, BASS_FILEPOS_CONNECTED), 1u);
    EXPECT_EQ(BASS_ChannelGetLevel(again.handle), 0u);

    ASSERT_TRUE(runRig({"sound-start"}));
    const auto back = Clock::now();
    // The server has our stream again, playing, with nothing pressed, within
    // a second of its return (the rig's restart returns once clients get in
    // and the sinks exist; the engine is usually in before that, when the
    // socket appears, and is never left to the backoff's long waits, which
    // it has reached by now; how soon exactly is the bench's to measure).
    EXPECT_TRUE(waitUntil([] { return ourStreamRuns(); }, 1s)) << "no stream at the server again";
    std::cout << "stream back " << secondsSince(back) << " s after the server's return\n";
    // A null sink that has just started has mixed two seconds of silence
    // ahead before any stream came, and our sound follows that: heard, and
    // heard whole, once it has played.
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const Recording r = recorder.recordUntil(4.5);
    const auto first = firstAudible(r, 0.01f, 0);
    ASSERT_TRUE(first.has_value()) << "silent after the server came back";
    std::cout << "sound back " << (*first + secondsSince(back) - recorder.now()) << " s after the server's return\n";
    EXPECT_TRUE(silentGaps(r, kLongestSilenceMs, 0.01f, *first + 0.05, 4.5).empty());
    const SineBreak jump = largestSineBreak(r, kLeftHz, kRightHz, *first + 0.05, 4.5);
    EXPECT_LT(jump.deviation, kLargestSteadyBreak) << (jump.at - *first) << " s after the first sound";
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelGetLevel(again.handle) != 0; }, 1s)) << "no level after";
    EXPECT_NE(BASS_StreamFree(again.handle), 0);
}

}  // namespace
}  // namespace koriva::test

namespace koriva::test {
namespace {

// On a desktop nobody names the sink: the stream goes where the desktop's
// choice of device is. This engine is started without the run's PULSE_SINK,
// on the first of two sinks of its own made the server's default.
class EngineOnTheDefaultSink : public EngineOutputTest {
protected:
    void SetUp() override
    {
        if (const char* named = std::getenv("PULSE_SINK"))
            namedSink_ = named;
        // Before the engine starts, whose threads read the environment.
        unsetenv("PULSE_SINK");
        const std::string base = RigEnv::load().sink();
        first_ = std::make_unique<ScratchSink>(base + "_first");
        second_ = std::make_unique<ScratchSink>(base + "_second");
        ASSERT_TRUE(first_->ok() && second_->ok()) << "cannot make the test's sinks";
        defaultBefore_ = trimmed(output("pactl get-default-sink 2>/dev/null"));
        ASSERT_TRUE(setDefaultSink(first_->name()));
        EngineOutputTest::SetUp();
    }
    void TearDown() override
    {
        EngineOutputTest::TearDown();
        if (!defaultBefore_.empty())
            setDefaultSink(defaultBefore_);
        first_.reset();
        second_.reset();
        if (namedSink_)
            setenv("PULSE_SINK", namedSink_->c_str(), 1);
    }
    std::optional<std::string> namedSink_;
    std::string defaultBefore_;
    std::unique_ptr<ScratchSink> first_;
    std::unique_ptr<ScratchSink> second_;
};

// The desktop's choice changes while the station plays: the sound moves to
// the new default sink within a second, and nothing falls silent for more
// than 50 ms on the way (heard on both sinks' monitors at once).
TEST_F(EngineOnTheDefaultSink, SoundMovesWhenTheDefaultSinkChanges)
{
    constexpr double kMoveLimit = 1.0;
    constexpr double kLongestMoveGapMs = 50;
    const ChildProcess keepFirst = silenceInto(first_->name());
    const ChildProcess keepSecond = silenceInto(second_->name());
    SinkRecorder onFirst(first_->monitor());
    SinkRecorder onSecond(second_->monitor());
    const auto firstStarted = Clock::now();
    onFirst.start();
    const double later = secondsSince(firstStarted);
    onSecond.start();

    const OpenResult open = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    ASSERT_GE(prebufferLikeWorker(open.handle), 0);
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    const double played = onFirst.now();
    std::this_thread::sleep_for(1500ms);
    const double changed = onFirst.now();
    ASSERT_TRUE(setDefaultSink(second_->name()));
    const double end = changed + 2.5;
    const Recording first = onFirst.recordUntil(end);
    const Recording second = onSecond.recordUntil(end - later);
    EXPECT_NE(BASS_StreamFree(open.handle), 0);

    const auto heard = firstAudible(first, 0.01f, played);
    ASSERT_TRUE(heard.has_value() && *heard < changed) << "nothing heard on the first sink before the change";
    const Recording both = heardOnEither(first, second, later);
    const auto moved = firstAudible(second, 0.01f, 0);
    ASSERT_TRUE(moved.has_value()) << "nothing heard on the new default sink";
    std::cout << "heard on the new sink " << (*moved + later - changed) << " s after the change\n";
    EXPECT_LT(*moved + later - changed, kMoveLimit);
    EXPECT_LT(peak(first, changed + kMoveLimit, end - 0.1).left, 0.01) << "still heard on the old sink";
    EXPECT_GT(toneAmplitude(second, kLeftHz, changed + kMoveLimit - later, end - later - 0.1).left, 0.3);
    for (const Gap& gap : silentGaps(both, kLongestMoveGapMs, 0.01f, *heard + 0.05, end - 0.1))
        ADD_FAILURE() << "silent for " << gap.length * 1000 << " ms, " << (gap.start - changed)
                      << " s after the change";
    const SineBreak jump = largestSineBreak(both, kLeftHz, kRightHz, *heard + 0.05, end - 0.1);
    std::cout << "largest break of the tone " << jump.deviation << ", " << (jump.at - changed)
              << " s after the change\n";
}

}  // namespace
}  // namespace koriva::test
