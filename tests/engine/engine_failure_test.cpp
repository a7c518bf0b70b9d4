// SPDX-License-Identifier: GPL-3.0-or-later
// Opens that must fail, each with its own clear code and within the
// time-outs; opens that are aborted by a free; a stream whose server goes
// away; and the engine's life cycle.
#include "rig_engine_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class EngineFailureTest : public RigEngineTest {};

struct FailureCase {
    const char* name;
    std::string (*url)(const RigEnv&);
    std::int32_t expected;
    double within;  // seconds: none of these has to wait out a time-out
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// Answers of the local fixture server are in at once; the rest is room for
// a sanitizer build on a loaded machine.
constexpr double kOnTheAnswer = 5.0;

const FailureCase kFailures[] = {
    // The kernel refuses a closed local port at once: nothing to wait for.
    {"refused_port", [](const RigEnv&) { return "http://127.0.0.1:" + std::to_string(closedPort()) + "/"; },
     KORIVA_ERR_CONNECT, 1.0},
    // The name lookup counts into the 10 s connect time-out.
    {"unresolvable_host", [](const RigEnv&) { return std::string("http://no-such-station.invalid/live"); },
     KORIVA_ERR_CONNECT, 12.0},
    {"other_scheme", [](const RigEnv&) { return std::string("file:///etc/passwd"); }, KORIVA_ERR_SCHEME, 1.0},
    {"not_found", [](const RigEnv& e) { return e.fixtureUrl("/404"); }, KORIVA_ERR_HTTP_STATUS, kOnTheAnswer},
    {"icy_not_found", [](const RigEnv& e) { return e.fixtureUrl("/icy404"); }, KORIVA_ERR_HTTP_STATUS, kOnTheAnswer},
    {"junk_status_line", [](const RigEnv& e) { return e.fixtureUrl("/junk"); }, KORIVA_ERR_BAD_RESPONSE, kOnTheAnswer},
    {"header_line_of_1_mib", [](const RigEnv& e) { return e.fixtureUrl("/bigheader"); }, KORIVA_ERR_BAD_RESPONSE,
     kOnTheAnswer},
    {"status_2000", [](const RigEnv& e) { return e.fixtureUrl("/status2000"); }, KORIVA_ERR_BAD_RESPONSE, kOnTheAnswer},
    {"redirect_loop", [](const RigEnv& e) { return e.fixtureUrl("/redirect-loop"); }, KORIVA_ERR_REDIRECTS,
     kOnTheAnswer},
    {"redirect_to_file", [](const RigEnv& e) { return e.fixtureUrl("/redirect-file"); }, KORIVA_ERR_SCHEME,
     kOnTheAnswer},
    {"redirect_to_ftp", [](const RigEnv& e) { return e.fixtureUrl("/redirect-ftp"); }, KORIVA_ERR_SCHEME, kOnTheAnswer},
    {"html_page", [](const RigEnv& e) { return e.fixtureUrl("/html"); }, KORIVA_ERR_FORMAT, kOnTheAnswer},
    {"playlist_without_entry", [](const RigEnv& e) { return e.fixtureUrl("/pl/empty.m3u"); }, KORIVA_ERR_PLAYLIST,
     kOnTheAnswer},
    {"playlist_naming_a_file", [](const RigEnv& e) { return e.fixtureUrl("/pl/file.m3u"); }, KORIVA_ERR_PLAYLIST,
     kOnTheAnswer},
    {"playlist_naming_itself", [](const RigEnv& e) { return e.fixtureUrl("/pl/self.m3u"); }, KORIVA_ERR_PLAYLIST,
     kOnTheAnswer},
    {"playlist_of_comments", [](const RigEnv& e) { return e.fixtureUrl("/pl/comments.m3u"); }, KORIVA_ERR_PLAYLIST,
     kOnTheAnswer},
    {"hls_playlist", [](const RigEnv& e) { return e.fixtureUrl("/pl/hls.m3u8"); }, KORIVA_ERR_FORMAT, kOnTheAnswer},
};

class EngineFailureTableTest : public RigEngineSuiteTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineFailureTableTest, FailsWithItsCode)
{
    const FailureCase& c = GetParam();
    const OpenResult open = openStream(c.url(env_));
    EXPECT_EQ(open.handle, 0u);
    EXPECT_EQ(open.error, c.expected);
    EXPECT_LT(open.seconds, c.within);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineFailureTableTest, ::testing::ValuesIn(kFailures),
                         [](const auto& param) { return std::string(param.param.name); });

// The engine follows at most 5 redirects and 3 playlists, one inside the
// other. Each limit is tried at its edge: the longest chain it takes opens
// the stream at its end, having passed every link; one link more fails with
// the limit's own code.
struct ChainCase {
    const char* name;
    const char* path;
    std::size_t links;  // redirects, or playlists one inside the other
    std::int32_t expected;
};

void PrintTo(const ChainCase& c, std::ostream* out)
{
    *out << c.name;
}

const ChainCase kChains[] = {
    {"redirects_5_followed", "/redirect/5", 5, KORIVA_OK},
    {"redirects_6_refused", "/redirect/6", 6, KORIVA_ERR_REDIRECTS},
    {"playlists_3_deep_followed", "/pl/deep/3.m3u", 3, KORIVA_OK},
    {"playlists_4_deep_refused", "/pl/deep/4.m3u", 4, KORIVA_ERR_PLAYLIST},
};

class EngineChainLimitTest : public RigEngineSuiteTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(EngineChainLimitTest, FollowsUpToTheLimitAndNoFurther)
{
    const ChainCase& c = GetParam();
    const OpenResult open = openStream(env_.fixtureUrl(c.path));
    if (c.expected != KORIVA_OK) {
        EXPECT_EQ(open.handle, 0u) << "a chain of " << c.links << " was followed to its end";
        EXPECT_EQ(open.error, c.expected);
        EXPECT_LT(open.seconds, kOnTheAnswer);
        if (open.handle != 0)
            BASS_StreamFree(open.handle);  // the suite's engine must be left without streams
        return;
    }
    ASSERT_NE(open.handle, 0u) << "a chain of " << c.links << " failed with " << open.error;
    // One answer per link, then the stream's own: the chain was walked to
    // its end, not cut short.
    EXPECT_EQ(open.statuses.size(), c.links + 1);
    EXPECT_NE(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CONNECTED), 0u);
    // The stream's bytes flow into the buffer.
    EXPECT_GT(prebufferLikeWorker(open.handle, 5s), 0);
    BASS_StreamFree(open.handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineChainLimitTest, ::testing::ValuesIn(kChains),
                         [](const auto& param) { return std::string(param.param.name); });

// Of a playlist's entries the engine tries 4 at most, one after another.
// Dead entries (each answers 404) stand before a good one: with 3 the fourth
// entry is the good one and plays; with 4 the good one is never tried and
// the open fails as for a playlist with nothing to play.
struct EntryCase {
    const char* name;
    std::size_t deadEntries;
    std::int32_t expected;
};

void PrintTo(const EntryCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr std::size_t kEntriesTried = 4;

const EntryCase kEntryCases[] = {
    {"dead_entries_3_then_good_played", 3, KORIVA_OK},
    {"dead_entries_4_then_good_refused", 4, KORIVA_ERR_PLAYLIST},
};

class EngineEntryLimitTest : public RigEngineSuiteTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EngineEntryLimitTest, TriesUpToTheLimitAndNoFurther)
{
    const EntryCase& c = GetParam();
    const OpenResult open = openStream(env_.fixtureUrl("/pl/dead/" + std::to_string(c.deadEntries) + ".m3u"));
    EXPECT_LT(open.seconds, kOnTheAnswer);
    if (c.expected != KORIVA_OK) {
        EXPECT_EQ(open.handle, 0u) << "an entry after the first " << kEntriesTried << " was played";
        EXPECT_EQ(open.error, c.expected);
        // The playlist's answer, then one for each entry tried.
        EXPECT_EQ(open.statuses.size(), 1 + kEntriesTried);
        if (open.handle != 0)
            BASS_StreamFree(open.handle);  // the suite's engine must be left without streams
        return;
    }
    ASSERT_NE(open.handle, 0u) << "failed with " << open.error << " after " << c.deadEntries << " dead entries";
    // The playlist's answer, each dead entry's and the stream's own.
    EXPECT_EQ(open.statuses.size(), 1 + c.deadEntries + 1);
    ASSERT_FALSE(open.statuses.empty());
    EXPECT_EQ(open.statuses.back(), "ICY 200 OK");
    EXPECT_NE(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CONNECTED), 0u);
    BASS_StreamFree(open.handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineEntryLimitTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Addresses that lead to a stream by some detour: each opens.
class EngineDetourTest : public RigEngineSuiteTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineDetourTest, Opens)
{
    const OpenResult open = openStream(env_.fixtureUrl(GetParam()));
    EXPECT_NE(open.handle, 0u) << "failed with " << open.error;
    EXPECT_NE(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CONNECTED), 0u);
    BASS_StreamFree(open.handle);
}

INSTANTIATE_TEST_SUITE_P(Detours, EngineDetourTest,
                         ::testing::Values("/pl/mp3.pls", "/pl/relative.m3u", "/pl/ftp-then-http.m3u",
                                           "/pl/schemes.m3u", "/pl/nest3.m3u", "/redirect/3", "/http-icy/mp3",
                                           "/icy/aac"),
                         [](const auto& param) {
                             std::string name;
                             for (const char* p = param.param; *p != '\0'; ++p)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

TEST_F(EngineFailureTest, ShoutcastAnswerFillsTheIcyList)
{
    const OpenResult open = openStream(env_.fixtureUrl("/icy/mp3"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    ASSERT_FALSE(open.statuses.empty());
    EXPECT_EQ(open.statuses.front(), "ICY 200 OK");
    EXPECT_EQ(BASS_ChannelGetTags(open.handle, BASS_TAG_HTTP), nullptr);
    const auto lines = tagLines(BASS_ChannelGetTags(open.handle, BASS_TAG_ICY));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "icy-name:Koriva Fixture ICY"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "icy-br:128"), lines.end());
    BASS_StreamFree(open.handle);
}

// Servers that take the connection and then say nothing, or next to
// nothing: each open gives up at the time-out that applies to it, not
// sooner and not much later. The engine's clock starts after the test's, so
// an open can't end before its limit (the early allowance only keeps the
// check off the very edge); past it the engine notices within a 100 ms poll
// step, and the late allowance is room for a sanitizer build on a loaded
// machine. They wait side by side.
struct TimeoutCase {
    const char* path;
    double limit;  // seconds
};

constexpr double kTimeoutEarly = 0.25;
constexpr double kTimeoutLate = 2.0;

const TimeoutCase kTimeouts[] = {
    // No byte at all for 15 s: the request is read, or not even that.
    {"/hang", 15.0},
    {"/accept-only", 15.0},
    // A head, then no byte for 15 s.
    {"/stall-after-head", 15.0},
    // A byte every 5 s keeps the 15 s from running out, but 20 s after the
    // request the answer still hasn't shown what it is.
    {"/trickle", 20.0},
};

TEST_F(EngineFailureTest, SilentAndTricklingServersTimeOut)
{
    std::vector<std::future<OpenResult>> opens;
    for (const TimeoutCase& c : kTimeouts)
        opens.push_back(
            std::async(std::launch::async, [this, path = c.path] { return openStream(env_.fixtureUrl(path)); }));
    for (std::size_t i = 0; i < opens.size(); ++i) {
        const TimeoutCase& c = kTimeouts[i];
        SCOPED_TRACE(c.path);
        ASSERT_EQ(opens[i].wait_for(40s), std::future_status::ready);
        const OpenResult open = opens[i].get();
        EXPECT_EQ(open.handle, 0u);
        EXPECT_EQ(open.error, KORIVA_ERR_TIMEOUT);
        EXPECT_GE(open.seconds, c.limit - kTimeoutEarly) << "gave up before its " << c.limit << " s time-out";
        EXPECT_LE(open.seconds, c.limit + kTimeoutLate) << "gave up long after its " << c.limit << " s time-out";
    }
}

// The open runs on another thread; the test frees what is being opened.
// Handles are issued in increasing order, so the handle of the open under
// way is the one after the last stream this test saw.
TEST_F(EngineFailureTest, FreeDuringAnOpenEndsItWithinHalfASecond)
{
    const OpenResult probe = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(probe.handle, 0u);
    BASS_StreamFree(probe.handle);

    auto pending = std::async(std::launch::async, [&] { return openStream(env_.fixtureUrl("/hang")); });
    std::this_thread::sleep_for(300ms);
    const auto freedAt = Clock::now();
    EXPECT_NE(BASS_StreamFree(probe.handle + 1), 0) << "no open under way with the next handle";
    ASSERT_EQ(pending.wait_for(500ms), std::future_status::ready) << "the open did not return within 0.5 s";
    const OpenResult open = pending.get();
    EXPECT_EQ(open.handle, 0u);
    EXPECT_EQ(open.error, KORIVA_ERR_ABORTED);
    EXPECT_LT(Clock::now() - freedAt, 500ms);
}

TEST_F(EngineFailureTest, EngineFreeDuringAnOpenEndsItWithinHalfASecond)
{
    auto pending = std::async(std::launch::async, [&] { return openStream(env_.fixtureUrl("/hang")); });
    std::this_thread::sleep_for(300ms);
    const auto freedAt = Clock::now();
    EXPECT_NE(BASS_Free(), 0);
    ASSERT_EQ(pending.wait_for(500ms), std::future_status::ready) << "the open did not return within 0.5 s";
    EXPECT_EQ(pending.get().error, KORIVA_ERR_ABORTED);
    EXPECT_LT(Clock::now() - freedAt, 1000ms);
}

// The server sends a few seconds of sound and closes: CONNECTED falls to 0,
// the stream plays what it got, ends and (auto-free) is freed.
TEST_F(EngineFailureTest, ServerClosingMidStreamEndsAndFreesTheStream)
{
    const OpenResult open = openStream(env_.fixtureUrl("/close-mid"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    // Silent, so that tests listening to the sink meanwhile hear nothing of it.
    BASS_ChannelSetAttribute(open.handle, BASS_ATTRIB_VOL, 0.0f);
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    const auto deadline = Clock::now() + 30s;
    bool sawClosed = false;
    while (Clock::now() < deadline) {
        const std::uint64_t connected = BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CONNECTED);
        if (connected == ~std::uint64_t{0})
            break;  // freed
        sawClosed = sawClosed || connected == 0;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(sawClosed);
    EXPECT_EQ(BASS_ChannelGetLevel(open.handle), 0xFFFFFFFFu) << "the stream was not freed at its end";
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
}

// A server that sends its whole stream at once, far more than the open looks
// at before it decides what the answer is (as a station's burst on connect
// can be): no byte may be lost, so the stream plays as long as the sound it
// was sent.
TEST_F(EngineFailureTest, StreamSentAllAtOncePlaysToItsEnd)
{
    const OpenResult open = openStream(env_.fixtureUrl("/burst/10"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    BASS_ChannelSetAttribute(open.handle, BASS_ATTRIB_VOL, 0.0f);  // heard by no other test
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    const auto playedAt = Clock::now();
    while (Clock::now() - playedAt < 30s &&
           BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CONNECTED) != ~std::uint64_t{0})
        std::this_thread::sleep_for(20ms);
    const double played = std::chrono::duration<double>(Clock::now() - playedAt).count();
    EXPECT_GT(played, 9.5) << "10 s of sound ended early: bytes were lost";
    EXPECT_LT(played, 20.0);
}

// With pre-buffering asked for, the open returns only once the buffer is
// that full (the player asks for none and watches the fill itself).
TEST_F(EngineFailureTest, PrebufferOptionMakesTheOpenWaitForTheBuffer)
{
    ASSERT_NE(BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 50), 0);
    const OpenResult open = openStream(env_.icecastUrl("mp3"));
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    ASSERT_NE(open.handle, 0u) << open.error;
    const std::uint64_t end = BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_END);
    const std::uint64_t held = BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_BUFFER);
    EXPECT_GE(held * 100, end * 50);
    BASS_StreamFree(open.handle);
}

TEST(EngineLifecycle, InitAndFreeCycleAndRefuseDoubles)
{
    RigEnv::load().applyToEnvironment();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0) << BASS_ErrorGetCode();
        EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_ALREADY);
        EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1/", 5, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_PARAM);
        EXPECT_EQ(BASS_StreamCreateURL(nullptr, 0, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_PARAM);
        EXPECT_NE(BASS_Free(), 0);
        EXPECT_EQ(BASS_Free(), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_NOT_INIT);
    }
}

// Streams left open and playing when the engine is freed: every handle fails
// afterwards, and the next init starts with none of them.
TEST(EngineLifecycle, FreeReleasesPlayingStreams)
{
    const RigEnv env = RigEnv::load();
    env.applyToEnvironment();
    std::vector<KorivaStream> handles;
    {
        EngineSession session;
        ASSERT_TRUE(session.ok());
        for (const char* mount : {"mp3", "aac"}) {
            const OpenResult open = openStream(env.icecastUrl(mount));
            ASSERT_NE(open.handle, 0u) << open.error;
            BASS_ChannelSetAttribute(open.handle, BASS_ATTRIB_VOL, 0.0f);  // heard by no other test
            BASS_ChannelPlay(open.handle, 0);
            handles.push_back(open.handle);
        }
        std::this_thread::sleep_for(300ms);
    }
    EngineSession again;
    ASSERT_TRUE(again.ok());
    for (const KorivaStream h : handles) {
        EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_END), ~std::uint64_t{0});
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
    }
}

void statusThatNeverReturns(const void* buffer, std::uint32_t length, void*)
{
    if (buffer != nullptr && length == 0) {
        for (;;)
            std::this_thread::sleep_for(1s);
    }
}

void syncThatNeverReturns(KorivaSync, KorivaStream, std::uint32_t, void*)
{
    for (;;)
        std::this_thread::sleep_for(1s);
}

// The player ends its process right after BASS_Free, while engine threads
// may still sit in its callbacks (waiting for a UI thread that is gone). The
// process must end cleanly: exit code 0 and no sanitizer report, which would
// change the code.
TEST(EngineExit, ProcessEndsCleanlyWhileCallbacksNeverReturn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const RigEnv env = RigEnv::load();
    env.applyToEnvironment();
    EXPECT_EXIT(
        {
            EngineSession session;  // its destructor never runs: the process ends first
            const OpenResult open = openStream(env.icecastUrl("mp3"));
            BASS_ChannelSetSync(open.handle, BASS_SYNC_META, 0, &syncThatNeverReturns, nullptr);
            BASS_ChannelPlay(open.handle, 0);
            setIcecastTitle(env, "mp3", "Engine exit test");
            std::thread([url = env.fixtureUrl("/icy/mp3")] {
                BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE, &statusThatNeverReturns,
                                     nullptr);
            }).detach();
            std::this_thread::sleep_for(2s);
            BASS_Free();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace koriva::test
