// SPDX-License-Identifier: GPL-3.0-or-later
// Reconnecting, against the rig: a stream whose connection drops plays on
// from its buffer, connects again on the same handle and continues where it
// was, so that the drop is not heard. Listened to on the null sink.
#include "child_process.h"
#include "rig_engine_test.h"
#include "rig_script.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A dropout anyone hears.
constexpr double kLongestSilenceMs = 20;

// Runs tests/rig/rig.sh with `args`; the test fails where it did not work.
void rig(const std::vector<std::string>& args)
{
    ASSERT_TRUE(runRig(args)) << "rig.sh " << args.front() << " failed";
}

// A name no other test and no earlier run uses.
std::string uniqueKey(const char* what)
{
    return std::string(what) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(Clock::now().time_since_epoch().count());
}

// Every report of the reconnect sync, with the time it came.
struct ReconnectLog {
    std::mutex mutex;
    std::vector<std::pair<double, std::uint32_t>> reports;  // seconds since `origin`, data
    Clock::time_point origin = Clock::now();

    static void onSync(KorivaSync, KorivaStream, std::uint32_t data, void* user)
    {
        auto* log = static_cast<ReconnectLog*>(user);
        std::lock_guard lock(log->mutex);
        log->reports.emplace_back(std::chrono::duration<double>(Clock::now() - log->origin).count(), data);
    }
    std::vector<std::pair<double, std::uint32_t>> snapshot()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
    int count(std::uint32_t data)
    {
        const auto all = snapshot();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.second == data; }));
    }
    // Time of the first report of `data` at or after `from`.
    std::optional<double> first(std::uint32_t data, double from = 0)
    {
        for (const auto& [at, d] : snapshot()) {
            if (d == data && at >= from)
                return at;
        }
        return std::nullopt;
    }
    bool waitFor(std::uint32_t data, int times, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (count(data) < times) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

// The requests /switch/KEY has had, and its state.
int switchRequests(const RigEnv& env, const std::string& key, const char* state = nullptr)
{
    std::string url = env.fixtureUrl("/_control/switch?key=" + key);
    if (state != nullptr)
        url += std::string("&state=") + state;
    const HttpAnswer answer = httpGet(url);
    EXPECT_EQ(answer.status, 200) << answer.error;
    std::istringstream in(answer.body);
    std::string words;
    int count = -1;
    in >> words >> count;
    return count;
}

class EngineReconnectTest : public RigEngineTest {
protected:
    explicit EngineReconnectTest(Device device = Device::Plain) : RigEngineTest(device) {}
    void SetUp() override
    {
        RigEngineTest::SetUp();
        ASSERT_NE(BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1), 0);
    }
    void TearDown() override
    {
        // Options outlive BASS_Free: the other tests of this process expect the engine's own behaviour.
        BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 0);
    }

    // Opens `url` as the player does, with the reconnect sync, and plays it.
    KorivaStream openAndPlay(const std::string& url)
    {
        const OpenResult open = openStream(url);
        EXPECT_NE(open.handle, 0u) << "open of " << url << " failed with " << open.error;
        if (open.handle == 0)
            return 0;
        prebufferLikeWorker(open.handle);
        EXPECT_NE(BASS_ChannelSetSync(open.handle, KORIVA_SYNC_RECONNECT, 0, &ReconnectLog::onSync, &log_), 0u);
        EXPECT_NE(BASS_ChannelPlay(open.handle, 0), 0);
        return open.handle;
    }

    // A second of the fixture's switchable station /switch/KEY, played.
    KorivaStream playSwitchedStation(const std::string& key)
    {
        resetLog();
        const KorivaStream handle = openAndPlay(env_.fixtureUrl("/switch/" + key));
        if (handle != 0)
            std::this_thread::sleep_for(1s);
        return handle;
    }

    // The log outlives the stream: a sync may still be running as it is freed.
    static inline ReconnectLog log_;
    void resetLog()
    {
        std::lock_guard lock(log_.mutex);
        log_.reports.clear();
        // Grown now, so that its growth is not weighed as the engine's.
        log_.reports.reserve(8192);
        log_.origin = Clock::now();
    }
};

void expectNoDropout(const Recording& r, double from, double to)
{
    for (const Gap& gap : silentGaps(r, kLongestSilenceMs, 0.01f, from, to))
        ADD_FAILURE() << "silent for " << std::lround(gap.length * 1000) << " ms at " << std::setprecision(3)
                      << gap.start << " s";
}

struct DropCase {
    const char* name;
    bool icecast;      // the spare mount, dropped by killclient; else a fixture station that drops itself
    const char* mode;  // the fixture station's replay: "overlap" or "gap"
    bool seamless;     // the server repeats what was sent before the drop: not a piece may be lost
};

// Drops the buffer covers, heard as the program plays them: with its
// longer queue at the sound server, which a busy machine needs.
class DropTest : public EngineReconnectTest, public ::testing::WithParamInterface<DropCase> {
protected:
    DropTest() : EngineReconnectTest(Device::AsTheProgram) {}
};

// Three drops in ten seconds. Where the server repeats its recent past on
// connect (Icecast's burst, the fixture's "overlap"), the tone runs on as if
// nothing happened; where it does not, a piece is lost, but nothing falls
// silent.
TEST_P(DropTest, DropsShorterThanTheBufferAreNotHeard)
{
    const DropCase& c = GetParam();
    std::string url;
    if (c.icecast) {
        rig({"spare-start"});
        // Icecast's burst on connect fills the buffer only once it has that
        // much of the mount's past.
        std::this_thread::sleep_for(5s);
        url = env_.icecastUrl("spare");
    } else {
        url = env_.fixtureUrl(std::string("/drop/") + c.mode + "/" + uniqueKey(c.mode));
    }
    resetLog();
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const KorivaStream handle = openAndPlay(url);
    ASSERT_NE(handle, 0u);
    const double playedAt = recorder.now();
    for (int drop = 0; drop < 3; ++drop) {
        std::this_thread::sleep_for(3s);
        if (c.icecast)
            rig({"kick", "spare"});
    }
    const Recording r = recorder.recordUntil(recorder.now() + 1.5);
    EXPECT_TRUE(log_.waitFor(KORIVA_RECONNECT_RESUMED, 3, 5s)) << "the drops were not all made good";
    EXPECT_EQ(log_.count(KORIVA_RECONNECT_GAVE_UP), 0);
    EXPECT_NE(BASS_ChannelGetTags(handle, c.icecast ? BASS_TAG_HTTP : BASS_TAG_ICY), nullptr);
    BASS_StreamFree(handle);
    if (c.icecast)
        rig({"spare-stop"});

    const auto first = firstAudible(r, 0.05f, playedAt);
    ASSERT_TRUE(first.has_value()) << "nothing was heard";
    const double end = r.endTime() - 0.1;
    expectNoDropout(r, *first + 0.1, end);
    if (c.seamless) {
        const SineBreak worst = largestSineBreak(r, kLeftHz, kRightHz, *first + 0.5, end);
        EXPECT_LT(worst.deviation, kLargestSteadyBreak)
            << "the tone broke at " << worst.at - playedAt << " s after play: a piece lost or heard twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DropTest,
                         ::testing::Values(DropCase{"icecast_killclient", true, "", true},
                                           DropCase{"replay_on_connect", false, "overlap", true},
                                           DropCase{"no_replay", false, "gap", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// The station's encoder stops for 3 s: Icecast drops its listeners and
// answers 404 until the mount is back. The buffer plays on meanwhile, the
// engine keeps trying, and the sound is back as soon as a try finds the mount.
TEST_F(EngineReconnectTest, EncoderRestartIsBridgedByTheBuffer)
{
    rig({"spare-start"});
    std::this_thread::sleep_for(5s);
    resetLog();
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    // Times of the log in the recording's seconds.
    const double logToRecording = recorder.now() - std::chrono::duration<double>(Clock::now() - log_.origin).count();
    const KorivaStream handle = openAndPlay(env_.icecastUrl("spare"));
    ASSERT_NE(handle, 0u);
    std::this_thread::sleep_for(2s);
    const double bufferedSeconds =
        static_cast<double>(BASS_StreamGetFilePosition(handle, BASS_FILEPOS_BUFFER)) / (128000.0 / 8);
    const double stoppedAt = std::chrono::duration<double>(Clock::now() - log_.origin).count();
    rig({"spare-stop"});
    const double stopDoneAt = std::chrono::duration<double>(Clock::now() - log_.origin).count();
    std::this_thread::sleep_for(3s);
    rig({"spare-start"});  // returns once the mount serves again
    const double backAt = std::chrono::duration<double>(Clock::now() - log_.origin).count();
    EXPECT_TRUE(log_.waitFor(KORIVA_RECONNECT_RESUMED, 1, 35s)) << "never reconnected";
    const Recording r = recorder.recordUntil(recorder.now() + 2);
    BASS_StreamFree(handle);
    rig({"spare-stop"});

    const auto started = log_.first(KORIVA_RECONNECT_STARTED);
    ASSERT_TRUE(started.has_value());
    // Icecast drops its listeners as the encoder goes.
    EXPECT_GE(*started, stoppedAt);
    EXPECT_LE(*started, stopDoneAt + 0.5) << "the end of the mount was not noticed at once";
    EXPECT_GE(log_.count(2), 1) << "no second attempt while the mount was gone";
    // The first attempt made after the mount was back succeeds.
    double firstTryBack = 0;
    for (const auto& [at, data] : log_.snapshot()) {
        if (data != KORIVA_RECONNECT_STARTED && data < KORIVA_RECONNECT_RESUMED && at >= backAt) {
            firstTryBack = at;
            break;
        }
    }
    const auto resumed = log_.first(KORIVA_RECONNECT_RESUMED);
    ASSERT_TRUE(resumed.has_value());
    if (firstTryBack > 0) {
        EXPECT_LT(*resumed - firstTryBack, 1.0) << "a try that found the mount took long to resume";
    }
    EXPECT_LT(*resumed - backAt, 6.0) << "the mount's return was noticed late";

    // Heard: at most the outage the buffer could not cover, plus the new
    // mount's start.
    const double outage = *resumed - stoppedAt;
    double silent = 0;
    for (const Gap& gap : silentGaps(r, kLongestSilenceMs, 0.01f, 1.0, r.endTime() - 0.1))
        silent += gap.length;
    EXPECT_LE(silent, std::max(0.0, outage - bufferedSeconds) + 0.5)
        << "outage " << outage << " s, buffer " << bufferedSeconds << " s";
    const auto soundBack = firstAudible(r, 0.05f, *resumed + logToRecording);
    EXPECT_TRUE(soundBack.has_value()) << "no sound after the reconnect";
}

// One byte every 5 s keeps a connection open but brings no sound: after 8 s
// without any, the engine takes it for dead and connects again.
TEST_F(EngineReconnectTest, TrickleIsTakenForADrop)
{
    resetLog();
    const KorivaStream handle = openAndPlay(env_.fixtureUrl("/trickle-after/2"));
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(log_.waitFor(KORIVA_RECONNECT_RESUMED, 1, 30s)) << "the trickle was never left";
    const auto started = log_.first(KORIVA_RECONNECT_STARTED);
    ASSERT_TRUE(started.has_value());
    // Two seconds of sound and the burst before it play out first.
    EXPECT_GT(*started, 8.0);
    BASS_StreamFree(handle);
}

enum class Ending { StopAutoFree, StreamFree, EngineFree };

class EndingTest : public EngineReconnectTest, public ::testing::WithParamInterface<Ending> {};

// However the stream ends while it reconnects, the trying stops at once: its
// network thread is gone within 0.2 s and the station sees no more requests.
TEST_P(EndingTest, EndsReconnectingAtOnceAndSendsNoMoreRequests)
{
    const std::string key = uniqueKey("ending");
    const KorivaStream handle = playSwitchedStation(key);
    ASSERT_NE(handle, 0u);
    switchRequests(env_, key, "off");
    ASSERT_TRUE(log_.waitFor(2, 1, 5s)) << "no second attempt";
    // Streams of earlier tests may still be winding down.
    for (int i = 0; i < 200 && threadsNamed("koriva-net") != 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(threadsNamed("koriva-net"), 1);

    const auto endedAt = Clock::now();
    switch (GetParam()) {
    case Ending::StopAutoFree:
        EXPECT_NE(BASS_ChannelStop(handle), 0);
        break;
    case Ending::StreamFree:
        EXPECT_NE(BASS_StreamFree(handle), 0);
        break;
    case Ending::EngineFree:
        EXPECT_NE(BASS_Free(), 0);
        break;
    }
    while (threadsNamed("koriva-net") > 0 && Clock::now() - endedAt < 2s)
        std::this_thread::sleep_for(5ms);
    const auto gone = std::chrono::duration<double>(Clock::now() - endedAt).count();
    EXPECT_LT(gone, 0.2) << "the network thread took " << gone << " s to end";
    const int requests = switchRequests(env_, key);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(switchRequests(env_, key), requests) << "requests after the stream ended";
    switchRequests(env_, key, "on");
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest,
                         ::testing::Values(Ending::StopAutoFree, Ending::StreamFree, Ending::EngineFree),
                         [](const auto& param) {
                             switch (param.param) {
                             case Ending::StopAutoFree:
                                 return std::string("stop");
                             case Ending::StreamFree:
                                 return std::string("stream_free");
                             case Ending::EngineFree:
                                 return std::string("engine_free");
                             }
                             return std::string();
                         });

struct Usage {
    long rssKb = 0;
    int threads = 0;
    int descriptors = 0;
    long heapInUseKb = 0;  // malloc's bytes in use, over all its arenas
};

Usage usage()
{
    Usage u;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            u.rssKb = std::stol(line.substr(6));
        else if (line.rfind("Threads:", 0) == 0)
            u.threads = std::stoi(line.substr(8));
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir))
            u.descriptors += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    const struct mallinfo2 heap = mallinfo2();
    u.heapInUseKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    return u;
}

// What the streams hold for good, without what a reconnect under way holds
// for a moment (a connection's buffers, tens of kB with ten streams
// reconnecting every 2.5 s): the least heap in use over a second.
Usage settledUsage()
{
    Usage least = usage();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        const Usage now = usage();
        if (now.heapInUseKb < least.heapInUseKb)
            least.heapInUseKb = now.heapInUseKb;
    }
    return least;
}

// Hours of radio in short: ten stations at once that drop their listener
// every 2.5 s, each time with the burst of a server's recent past to splice
// against. Once a stream's splice history has filled (it holds up to 512 KB,
// half a minute of this station), memory does not grow over the next forty
// reconnects (the sanitizers' own bookkeeping grows, so only the plain build
// weighs it), and once the streams are freed the engine's threads and
// descriptors are back where they were.
TEST_F(EngineReconnectTest, ManyReconnectsLeaveNothingBehind)
{
    constexpr int kStreams = 10;
    constexpr int kReconnectsWeighed = 40;
    const Usage before = usage();
    resetLog();
    std::vector<KorivaStream> handles;
    for (int i = 0; i < kStreams; ++i) {
        const std::string key = uniqueKey("many") + "-" + std::to_string(i);
        handles.push_back(openAndPlay(env_.fixtureUrl("/drop/overlap/" + key + "?period=2.5")));
        ASSERT_NE(handles.back(), 0u);
        BASS_ChannelSetAttribute(handles.back(), BASS_ATTRIB_VOL, 0.0f);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr auto kSettle = 35s;  // the histories fill
    constexpr int kSettledReconnects = 5 * kStreams;
#else
    constexpr auto kSettle = 6s;  // nothing is weighed: every stream reconnected once
    constexpr int kSettledReconnects = kStreams;
#endif
    std::this_thread::sleep_for(kSettle);
    const int warmReconnects = log_.count(KORIVA_RECONNECT_RESUMED);
    ASSERT_GE(warmReconnects, kSettledReconnects);
    const Usage warm = settledUsage();
    ASSERT_TRUE(log_.waitFor(KORIVA_RECONNECT_RESUMED, warmReconnects + kReconnectsWeighed, 30s))
        << log_.count(KORIVA_RECONNECT_RESUMED) << " reconnects";
    const Usage later = settledUsage();
    for (const KorivaStream handle : handles)
        BASS_StreamFree(handle);
    Usage freed = usage();
    for (int i = 0; i < 100 && (freed.threads != before.threads || freed.descriptors != before.descriptors); ++i) {
        std::this_thread::sleep_for(20ms);
        freed = usage();
    }
    EXPECT_EQ(freed.threads, before.threads);
    EXPECT_EQ(freed.descriptors, before.descriptors);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(later.rssKb - warm.rssKb, 2048) << "grew from " << warm.rssKb << " kB";
    // RSS hides a slow leak behind what malloc keeps anyway: a kilobyte a
    // second per stream (a demuxer's seek index once did that) shows as
    // 80 kB here, while the heap moves by less than 20 kB.
    EXPECT_LE(later.heapInUseKb - warm.heapInUseKb, 40) << "heap in use grew from " << warm.heapInUseKb << " kB";
#endif
    std::cout << log_.count(KORIVA_RECONNECT_RESUMED) << " reconnects: RSS " << warm.rssKb << " -> " << later.rssKb
              << " kB; threads " << before.threads << " -> " << later.threads << " -> " << freed.threads
              << ", descriptors " << before.descriptors << " -> " << later.descriptors << " -> " << freed.descriptors
              << " (before, playing, freed); heap in use " << warm.heapInUseKb << " -> " << later.heapInUseKb
              << " kB\n";
}

// A station that takes its listener and drops it again at once is not asked
// again and again: every try counts towards the next wait, also one that
// got a connection, until the stream has played cleanly for 30 s. (Only a
// connection that lasted a few seconds is tried again at once, as in the
// drop cases above.)
TEST_F(EngineReconnectTest, AStationThatDropsAtOnceIsAskedLessAndLessOften)
{
    resetLog();
    const KorivaStream handle = openAndPlay(env_.fixtureUrl("/drop/overlap/" + uniqueKey("often") + "?period=0.05"));
    ASSERT_NE(handle, 0u);
    BASS_ChannelSetAttribute(handle, BASS_ATTRIB_VOL, 0.0f);
    // The first connection lasts 3 s; then tries at once and after 0.5, 1, 2
    // and 4 s (each +-20 %): the fourth by 7.4 s, the fifth not before 9.2 s.
    // Without the waits there would be a hundred by then.
    std::this_thread::sleep_for(8s);
    const int early = log_.count(KORIVA_RECONNECT_RESUMED);
    EXPECT_GE(early, 3);
    EXPECT_LE(early, 4) << "reconnected without waiting its turn";
    BASS_StreamFree(handle);
}

// A busy station's Retry-After holds the next try back that long, and the
// stream picks up once the station takes listeners again.
TEST_F(EngineReconnectTest, RetryAfterOfABusyStationIsHonoured)
{
    const std::string key = uniqueKey("busy");
    const KorivaStream handle = playSwitchedStation(key);
    ASSERT_NE(handle, 0u);
    const int before = switchRequests(env_, key, "busy");
    ASSERT_TRUE(log_.waitFor(1, 1, 3s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(switchRequests(env_, key), before + 1) << "a try came before the station's Retry-After of 3 s";
    switchRequests(env_, key, "on");
    EXPECT_TRUE(log_.waitFor(KORIVA_RECONNECT_RESUMED, 1, 5s)) << "no reconnect once the station took listeners";
    EXPECT_EQ(switchRequests(env_, key), before + 2);
    BASS_StreamFree(handle);
}

}  // namespace
}  // namespace koriva::test
