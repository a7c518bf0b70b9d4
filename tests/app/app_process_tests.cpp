// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a process: start-up failures end it with exit code 1 before
// its window shows, and closing the window in any state ends it at once.
#include "driver_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

using koriva::test::DriverRun;
using koriva::test::Joined;

bool has(const DriverRun& run, const std::string& prefix)
{
    for (const auto& line : run.lines) {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

DriverRun runDriver(const std::string& program, const std::vector<std::string>& args, seconds limit = seconds(30))
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return koriva::test::RunDriver(argv, limit);
}

DriverRun runDriver(const std::string& program, const std::string& script, seconds limit = seconds(30))
{
    return runDriver(program, std::vector<std::string>{script}, limit);
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Startup, WrongEngineVersionShowsTheBoxAndEndsWithCode1)
{
    // The driver finds its engine beside itself: put the 2.5 engine there.
    const auto dir = std::filesystem::temp_directory_path() / ("koriva-v25-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KORIVA_APP_DRIVER, dir / "driver", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(KORIVA_AUDIO_V25, dir / "libkoriva-audio.so",
                               std::filesystem::copy_options::overwrite_existing);
    const DriverRun run = runDriver((dir / "driver").string(), "start");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.exitCode, 1) << Joined(run);
    EXPECT_TRUE(has(run, "BOX Error|An incorrect version of BASS.DLL was loaded")) << Joined(run);
    EXPECT_FALSE(has(run, "SHOWN")) << Joined(run);
}

TEST(Startup, NoAudioDeviceShowsTheInitialisationBoxAndEndsWithCode1)
{
    ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/koriva-no-pulse");
    const DriverRun run = runDriver(KORIVA_APP_DRIVER, "start");
    EXPECT_EQ(run.exitCode, 1) << Joined(run);
    EXPECT_TRUE(has(run, "BOX Error|Can't initialize device\\n(error code: 4)")) << Joined(run);
    EXPECT_FALSE(has(run, "SHOWN")) << Joined(run);
}

class Closing : public testing::TestWithParam<const char*> {};

TEST_P(Closing, EndsTheProcessWithin1s)
{
    const DriverRun run = runDriver(KORIVA_APP_DRIVER, GetParam());
    ASSERT_TRUE(run.closeToExit.has_value()) << Joined(run);
    EXPECT_EQ(run.exitCode, 0) << Joined(run);
    EXPECT_LE(run.closeToExit->count(), 1000) << Joined(run);
    EXPECT_TRUE(has(run, "SHOWN")) << Joined(run);
}

INSTANTIATE_TEST_SUITE_P(InEveryState, Closing,
                         testing::Values("close-idle", "close-connecting", "close-buffering", "close-playing",
                                         "close-failure-box"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

#ifdef KORIVA_HAMMER_CLOSES
// Closing at a random moment of a connection (MP3, AAC, one that fails and
// leaves its box open, or one to a server that never answers), 100 times (KORIVA_HAMMER_CLOSES): each run ends
// with code 0 within 1 s of the close. A run takes 1.5-4 s, most of it
// waiting (start-up, the random moment), so four programs run at a time
// (KORIVA_HAMMER_CLOSE_PARALLEL): about 90 s instead of three minutes two at
// a time, and the closes still took under 0.2 s. KORIVA_HAMMER_SEED repeats
// a run. Built into a test program of its own (the hammer's), so the quick
// process tests stay quick.
TEST(ClosingAtRandom, EveryRunEndsWithCode0Within1s)
{
    const auto knob = [](const char* name, unsigned long fallback) {
        const char* text = std::getenv(name);
        return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
    };
    const unsigned long runs = knob("KORIVA_HAMMER_CLOSES", 100);
    const unsigned long parallel = std::max(1UL, knob("KORIVA_HAMMER_CLOSE_PARALLEL", 4));
    const unsigned long seed =
        knob("KORIVA_HAMMER_SEED",
             static_cast<unsigned long>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) %
                 1000000000UL);
    std::printf("closing at random: %lu runs, seeds %lu to %lu (KORIVA_HAMMER_SEED=%lu repeats them)\n", runs, seed,
                seed + runs - 1, seed);
    std::fflush(stdout);

    std::map<std::string, int> states;  // "mp3, worker running, box none" -> runs
    std::vector<std::string> failures;  // station connections that failed before the close
    long longest = 0;
    const auto started = steady_clock::now();
    for (unsigned long i = 0; i < runs; i += parallel) {
        std::vector<std::future<DriverRun>> batch;
        for (unsigned long k = i; k < std::min(runs, i + parallel); ++k) {
            batch.push_back(std::async(std::launch::async, [k, seed] {
                return runDriver(KORIVA_APP_DRIVER, {"close-random", std::to_string(seed + k)});
            }));
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const DriverRun run = batch[k].get();
            const unsigned long runSeed = seed + i + k;
            ASSERT_TRUE(run.closeToExit.has_value()) << "seed " << runSeed << "\n" << Joined(run);
            EXPECT_EQ(run.exitCode, 0) << "seed " << runSeed << "\n" << Joined(run);
            EXPECT_LE(run.closeToExit->count(), 1000) << "seed " << runSeed << "\n" << Joined(run);
            longest = std::max<long>(longest, static_cast<long>(run.closeToExit->count()));
            std::string kind;
            std::string failedWith;
            for (const auto& line : run.lines) {
                if (line.rfind("FAILED ", 0) == 0)
                    failedWith = line.substr(7);
                if (line.rfind("STATE ", 0) != 0)
                    continue;
                // "STATE mp3 after 734 ms: worker running, box none, status buffering... 40%"
                kind = line.substr(6, line.find(' ', 6) - 6);
                const auto worker = line.find("worker ");
                const auto status = line.find(", status ");
                std::string key = kind + ", " + line.substr(worker, status - worker);
                const std::string text = line.substr(status + 9);
                key += text.rfind("buffering", 0) == 0 ? ", buffering" : ", \"" + text + "\"";
                ++states[key];
            }
            if (!failedWith.empty() && kind != "failing")
                failures.push_back(std::string("seed ")
                                       .append(std::to_string(runSeed))
                                       .append(": the ")
                                       .append(kind)
                                       .append(" connection failed with code ")
                                       .append(failedWith));
        }
    }
    std::printf("%lu runs (%lu at a time) in %.1f s; longest from close to exit %ld ms\n", runs, parallel,
                duration<double>(steady_clock::now() - started).count(), longest);
    for (const auto& [state, count] : states)
        std::printf("  closed while %s: %d\n", state.c_str(), count);
    for (const auto& failure : failures)
        std::printf("  %s\n", failure.c_str());
}
#endif

}  // namespace
