// SPDX-License-Identifier: GPL-3.0-or-later
// Hammering the engine the way the player does, from the player's threads:
// an opener thread runs the connection worker's sequence (free the last
// stream, open, pre-buffer, tags, title, metadata sync, volume, play) while
// the test thread, standing in for the window, stops, frees, plays and reads
// whichever stream is current, and now and then frees an open under way.
// The addresses switch between the rig's mounts, the station's playlists and
// fixture routes that never answer. Rounds come at random intervals of
// 0-30 ms from a seed that is printed (KORIVA_HAMMER_SEED repeats a run,
// KORIVA_HAMMER_ROUNDS changes the 1000 rounds, KORIVA_HAMMER_MAX_PAUSE_MS
// the 30 ms: longer pauses let more opens get through to playing). A second
// test frees the whole engine at a random moment of a connection, as the
// program's close does.
//
// Threads started here:
//   koriva-opener: one at a time, the connection worker's sequence for one
//   address; ends on its own once the stream plays or the open failed.
//   (hammer_watch.h starts the watchdog.)
#include "hammer_watch.h"
#include "rig_engine_test.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPlayerFlags = BASS_STREAM_BLOCK | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE;

// The current stream, as the player's `chan`: written only by the opener.
std::atomic<KorivaStream> chan{0};
// Written by the callbacks on engine threads; read for the report.
std::atomic<int> statusLines{0};
std::atomic<int> metaSyncs{0};

// The player's download callback passes the status text on and waits for
// the window to show it: a short sleep stands in for that wait.
void statusProc(const void* buffer, std::uint32_t length, void* /*user*/)
{
    if (buffer != nullptr && length == 0) {
        ++statusLines;
        std::this_thread::sleep_for(1ms);
    }
}

// The player's metadata sync reads the title of whatever `chan` is now.
void metaSync(KorivaSync /*sync*/, KorivaStream /*channel*/, std::uint32_t /*data*/, void* /*user*/)
{
    ++metaSyncs;
    (void)BASS_ChannelGetTags(chan.load(), BASS_TAG_META);
    std::this_thread::sleep_for(1ms);
}

int msSince(Clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Where the opener is in the worker's sequence (for the watchdog's report).
enum Step : int { kIdle, kFreeing, kOpening, kPrebuffering, kTags, kTitle, kPlaying };
const char* const kStepNames[] = {"idle", "freeing", "opening", "pre-buffering", "tags", "title", "play"};

class Opener {
public:
    ~Opener() { join(); }

    [[nodiscard]] bool busy() const { return busy_.load(); }
    [[nodiscard]] int step() const { return step_.load(); }
    [[nodiscard]] KorivaStream opening() const { return opening_.load(); }
    [[nodiscard]] int opened() const { return opened_.load(); }
    [[nodiscard]] int failed() const { return failed_.load(); }
    [[nodiscard]] int openMs() const { return openMs_.load(); }
    [[nodiscard]] int prebufferMs() const { return prebufferMs_.load(); }
    // "18 x5, 11 x1": the failed opens by error code.
    [[nodiscard]] std::string failures() const
    {
        std::string text;
        for (int code = 0; code < kCodes; ++code) {
            if (const int n = failures_[static_cast<std::size_t>(code)].load(); n > 0)
                text += std::to_string(code) + " x" + std::to_string(n) + ", ";
        }
        return text;
    }

    // `handle` is the one the engine will give this open: handles are issued
    // in order and only the opener opens streams.
    void start(const std::string& url, KorivaStream handle, std::uint32_t seed)
    {
        join();
        busy_.store(true);
        opening_.store(handle);
        thread_ = std::thread([this, url, seed] {
            pthread_setname_np(pthread_self(), "koriva-opener");
            work(url, seed);
            step_.store(kIdle);
            busy_.store(false);
        });
    }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void work(const std::string& url, std::uint32_t seed)
    {
        step_.store(kFreeing);
        BASS_StreamFree(chan.load());
        step_.store(kOpening);
        const auto openedAt = Clock::now();
        const KorivaStream stream = BASS_StreamCreateURL(url.c_str(), 0, kPlayerFlags, &statusProc, nullptr);
        chan.store(stream);
        openMs_ += msSince(openedAt);
        if (stream == 0) {
            ++failed_;
            const std::int32_t code = BASS_ErrorGetCode();
            ++failures_[static_cast<std::size_t>(std::clamp(code, 0, kCodes - 1))];
            return;
        }
        ++opened_;
        step_.store(kPrebuffering);
        for (;;) {
            const auto len = static_cast<std::uint32_t>(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
            if (len == 0xFFFFFFFFu || len == 0)
                break;
            const auto held = static_cast<std::int64_t>(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER));
            if (static_cast<std::uint32_t>(held * 100 / static_cast<std::int64_t>(len)) > 75)
                break;
            if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0)
                break;
            std::this_thread::sleep_for(1ms);  // the buffering notification's round trip
        }
        prebufferMs_ += msSince(openedAt);
        step_.store(kTags);
        if (BASS_ChannelGetTags(stream, BASS_TAG_ICY) == nullptr)
            (void)BASS_ChannelGetTags(stream, BASS_TAG_HTTP);
        step_.store(kTitle);
        (void)BASS_ChannelGetTags(stream, BASS_TAG_META);
        BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, &metaSync, nullptr);
        step_.store(kPlaying);
        // Nobody listens to the sink here; keep it quiet but not silent, so
        // the mixer really mixes.
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, static_cast<float>(seed % 10) / 100.0f);
        BASS_ChannelPlay(stream, 0);
    }

    std::thread thread_;
    std::atomic<bool> busy_{false};
    std::atomic<int> step_{kIdle};
    std::atomic<KorivaStream> opening_{0};
    std::atomic<int> opened_{0};
    std::atomic<int> failed_{0};
    std::atomic<int> openMs_{0};       // time spent in the opens
    std::atomic<int> prebufferMs_{0};  // time from open to the end of pre-buffering
    static constexpr int kCodes = 32;
    std::array<std::atomic<int>, kCodes> failures_{};
};

struct Target {
    const char* name;
    std::string url;
};

// The addresses the rounds switch between: the rig's mounts, the station's
// playlists, fixture streams with titles, and routes that never answer.
// The first six are real streams.
std::vector<Target> targetsOf(const RigEnv& env)
{
    const std::string station = "/app.php/shoutcast/public/playlist/download/";
    return {
        {"mp3", env.icecastUrl("mp3")},
        {"aac", env.icecastUrl("aac")},
        {"station aac playlist", env.fixtureUrl(station + "29287.m3u")},
        {"station mp3 playlist", env.fixtureUrl(station + "29359.m3u")},
        {"fixture icy mp3 (titles)", env.fixtureUrl("/icy/mp3")},
        {"fixture icy aac (titles)", env.fixtureUrl("/icy/aac")},
        {"hang", env.fixtureUrl("/hang")},
        {"accept-only", env.fixtureUrl("/accept-only")},
        {"stall-after-head", env.fixtureUrl("/stall-after-head")},
    };
}

class EngineHammer : public RigEngineTest {};

// The engine's stream threads (koriva-net, -decode, -event) and our opener.
int engineThreads()
{
    int n = 0;
    for (const auto& [name, count] : threadNames()) {
        if (name.rfind("koriva-", 0) == 0 && name != "koriva-watchdog")
            n += count;
    }
    return n;
}

TEST_F(EngineHammer, RandomRoundsOfWorkerAndWindowCallsEndCleanly)
{
    const unsigned long rounds = knob("KORIVA_HAMMER_ROUNDS", 1000);
    const auto seed = static_cast<std::uint32_t>(
        knob("KORIVA_HAMMER_SEED", static_cast<unsigned long>(Clock::now().time_since_epoch().count())));
    std::printf("engine hammer: %lu rounds, seed %u (KORIVA_HAMMER_SEED=%u repeats it)\n", rounds, seed, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);

    const std::vector<Target> targets = targetsOf(env_);

    // One stream opened and freed first: its handle tells which handles the
    // opens of the rounds get, and the engine's one-off set-up is done.
    const OpenResult probe = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(probe.handle, 0u) << probe.error;
    BASS_StreamFree(probe.handle);
    const auto quietBy = Clock::now() + 5s;
    while (Clock::now() < quietBy && engineThreads() > 0)
        std::this_thread::sleep_for(50ms);
    const int baseThreads = threadCount();
    const std::size_t baseHeap = heapInUse();
    const std::size_t baseResident = residentBytes();
    std::printf("before: %d threads (%s), heap %.1f MiB, resident %.1f MiB\n", baseThreads, describeThreads().c_str(),
                mib(baseHeap), mib(baseResident));

    Opener opener;
    std::atomic<unsigned long> round{0};
    std::atomic<const char*> lastAction{"none"};
    std::atomic<const char*> lastTarget{"none"};
    KorivaStream lastHandle = probe.handle;
    std::atomic<int> opensStarted{0};  // written by the test thread, read by the report

    auto report = [&] {
        std::fprintf(stderr,
                     "seed %u, round %lu of %lu, last action '%s', last target '%s'\n"
                     "opener: %s, step %s, open under way %u; chan %u; opens %d (%d opened, %d failed)\n"
                     "status lines %d, metadata syncs %d\n",
                     seed, round.load(), rounds, lastAction.load(), lastTarget.load(), opener.busy() ? "busy" : "idle",
                     kStepNames[opener.step()], opener.opening(), chan.load(), opensStarted.load(), opener.opened(),
                     opener.failed(), statusLines.load(), metaSyncs.load());
    };
    Watchdog watchdog(10s, report);

    std::uniform_int_distribution<int> pause(0, static_cast<int>(knob("KORIVA_HAMMER_MAX_PAUSE_MS", 30)));
    std::uniform_int_distribution<int> action(0, 99);
    std::uniform_int_distribution<std::size_t> pick(0, targets.size() - 1);
    const auto started = Clock::now();
    for (unsigned long r = 0; r < rounds; ++r) {
        round.store(r);
        const int a = action(random);
        const KorivaStream current = chan.load();
        if (a < 30) {
            // A play button: a new worker, or (one runs) the window only beeps.
            if (!opener.busy()) {
                // The never-answering routes come up less often than the streams.
                std::size_t t = pick(random);
                if (t >= 6 && action(random) < 75)
                    t = pick(random) % 6;
                lastAction.store("open");
                lastTarget.store(targets[t].name);
                ++opensStarted;
                lastHandle = probe.handle + static_cast<KorivaStream>(opensStarted.load());
                opener.start(targets[t].url, lastHandle, static_cast<std::uint32_t>(random()));
            } else {
                lastAction.store("beep");
            }
        } else if (a < 50) {
            lastAction.store("stop");
            BASS_ChannelStop(current);
        } else if (a < 60) {
            lastAction.store("free");
            BASS_StreamFree(current);
        } else if (a < 62) {
            // Only BASS_Free or a free by handle ends an open that hangs;
            // rare enough that most opens of a real stream get through.
            lastAction.store("free the open under way");
            BASS_StreamFree(opener.opening());
        } else if (a < 80) {
            lastAction.store("play");
            BASS_ChannelPlay(current, 0);
        } else {
            lastAction.store("level, volume, tags");
            (void)BASS_ChannelGetLevel(current);
            BASS_ChannelSetAttribute(current, BASS_ATTRIB_VOL, 0.05f);
            (void)BASS_ChannelGetTags(current, BASS_TAG_META);
            (void)BASS_StreamGetFilePosition(current, BASS_FILEPOS_BUFFER);
        }
        watchdog.progress();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // The last worker is ended as the window would leave it: its open (if
    // it hangs) freed, its stream stopped.
    lastAction.store("final free");
    BASS_StreamFree(opener.opening());
    opener.join();
    BASS_ChannelStop(chan.load());
    BASS_StreamFree(chan.load());
    watchdog.progress();

    std::printf("rounds: %.1f s; %d opens (%d opened, %d failed: %s), %d status lines, %d metadata syncs\n", seconds,
                opensStarted.load(), opener.opened(), opener.failed(), opener.failures().c_str(), statusLines.load(),
                metaSyncs.load());
    std::printf("time in opens %.1f s, from open to playing (opened ones) %.1f s\n", opener.openMs() / 1000.0,
                opener.prebufferMs() / 1000.0);

    // Every handle the rounds were given is gone.
    for (KorivaStream h = probe.handle + 1; h <= lastHandle; ++h) {
        EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_END), ~std::uint64_t{0}) << "stream " << h << " lives";
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE) << "stream " << h;
    }
    // The engine's threads end within a few seconds.
    const auto settleBy = Clock::now() + 5s;
    while (Clock::now() < settleBy && (engineThreads() > 0 || threadCount() > baseThreads + 1)) {
        std::this_thread::sleep_for(50ms);
        watchdog.progress();
    }
    // The watchdog's own thread is the one more.
    EXPECT_EQ(engineThreads(), 0) << describeThreads();
    EXPECT_LE(threadCount(), baseThreads + 1) << describeThreads();

    const std::size_t heap = heapInUse();
    const std::size_t resident = residentBytes();
    std::printf("after: %d threads (%s), heap %.1f MiB, resident %.1f MiB\n", threadCount(), describeThreads().c_str(),
                mib(heap), mib(resident));
    // A stream holds hundreds of KiB (buffers, decoder, connection): leaking
    // even one open in ten would overshoot this bound many times over.
    EXPECT_LT(heap, baseHeap + 8u * 1024 * 1024)
        << "heap grew from " << mib(baseHeap) << " MiB to " << mib(heap) << " MiB";
}

// The player frees the engine when its window closes, whatever a connection
// is doing, and ends its process right after. At a random moment 0-1500 ms
// into a connection (KORIVA_HAMMER_FREES times, default 10: each needs a new
// BASS_Init, which connects to the sound server again), the
// engine is freed while the opener and the callbacks run: the free returns
// within the program's 1 s for a close, the opener ends as its calls fail,
// and the engine's threads are gone within 2 s.
TEST(EngineHammerFree, FreeAtARandomMomentOfAConnection)
{
    const RigEnv env = RigEnv::load();
    env.applyToEnvironment();
    const unsigned long rounds = knob("KORIVA_HAMMER_FREES", 10);
    const auto seed = static_cast<std::uint32_t>(
        knob("KORIVA_HAMMER_SEED", static_cast<unsigned long>(Clock::now().time_since_epoch().count())));
    std::printf("engine free at random: %lu rounds, seed %u (KORIVA_HAMMER_SEED=%u repeats it)\n", rounds, seed, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    const std::vector<Target> targets = targetsOf(env);
    std::uniform_int_distribution<std::size_t> pick(0, targets.size() - 1);
    std::uniform_int_distribution<int> moment(0, 1500);

    std::atomic<unsigned long> round{0};
    std::atomic<const char*> target{"none"};
    std::atomic<const char*> phase{"none"};
    Opener opener;
    Watchdog watchdog(10s, [&] {
        std::fprintf(stderr, "seed %u, round %lu, target '%s', phase '%s', opener %s at %s\n", seed, round.load(),
                     target.load(), phase.load(), opener.busy() ? "busy" : "idle", kStepNames[opener.step()]);
    });
    int longestFreeMs = 0;
    for (unsigned long r = 0; r < rounds; ++r) {
        round.store(r);
        phase.store("init");
        ASSERT_NE(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0) << BASS_ErrorGetCode();
        BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
        BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
        const Target& t = targets[pick(random)];
        target.store(t.name);
        chan.store(0);
        opener.start(t.url, 0, static_cast<std::uint32_t>(random()));
        phase.store("connection");
        const int waitMs = moment(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        const int step = opener.step();
        phase.store("free");
        const auto freeing = Clock::now();
        EXPECT_NE(BASS_Free(), 0);
        const int freeMs = msSince(freeing);
        longestFreeMs = std::max(longestFreeMs, freeMs);
        EXPECT_LT(freeMs, 1000) << t.name << " after " << waitMs << " ms, opener at " << kStepNames[step];
        phase.store("opener ends");
        const auto joining = Clock::now();
        opener.join();
        EXPECT_LT(msSince(joining), 1000) << t.name << " after " << waitMs << " ms";
        phase.store("threads end");
        const auto quietBy = Clock::now() + 2s;
        while (Clock::now() < quietBy && engineThreads() > 0)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(engineThreads(), 0) << t.name << " after " << waitMs << " ms: " << describeThreads();
        std::printf("  %s, freed %d ms in (opener at %s): the free took %d ms\n", t.name, waitMs, kStepNames[step],
                    freeMs);
        watchdog.progress();
    }
    std::printf("longest free: %d ms\n", longestFreeMs);
}

}  // namespace
}  // namespace koriva::test
