// SPDX-License-Identifier: GPL-3.0-or-later
// The C interface without a running engine: what every call does before
// BASS_Init, with handles that never existed, and with its options; and that
// error codes belong to the calling thread.
#include "koriva_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// The typed zero makes the complement 64 bits wide, so a failed position is all ones and differs
// from position 0.
constexpr std::uint64_t kPositionFailed = ~std::uint64_t{0};
constexpr std::uint32_t kLevelFailed = ~std::uint32_t{0};

// Gives BASS_ChannelSetSync a non-null callback, so that the handle is the argument being refused.
void noSync(KorivaSync, KorivaStream, std::uint32_t, void*) {}

TEST(EngineApi, ReportsVersionTwoPointFour)
{
    // The high word holds major and minor, one byte each: 0x0204 is 2.4. The shift drops the low
    // word, so a new revision does not fail the test.
    EXPECT_EQ(BASS_GetVersion() >> 16, 0x0204u);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_OK);
}

// Each code is read right after its call, because the next call on this thread may replace it.
TEST(EngineApi, EveryCallFailsCleanlyBeforeInit)
{
    EXPECT_EQ(BASS_Free(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_NOT_INIT);
    // The expected code is the missing init, not a connection error, so the engine's state has to
    // be checked before the address is tried.
    EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1:1/", 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_NOT_INIT);

    // Zero, the smallest, an arbitrary and the largest handle. All must give the handle error
    // rather than the init error, although the engine is not running here either.
    for (const KorivaStream handle : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(BASS_StreamFree(handle), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        for (const std::uint32_t mode : {BASS_FILEPOS_END, BASS_FILEPOS_BUFFER, BASS_FILEPOS_CONNECTED}) {
            EXPECT_EQ(BASS_StreamGetFilePosition(handle, mode), kPositionFailed);
            EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        }
        for (const std::uint32_t tag : {BASS_TAG_HTTP, BASS_TAG_ICY, BASS_TAG_META}) {
            EXPECT_EQ(BASS_ChannelGetTags(handle, tag), nullptr);
            EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        }
        EXPECT_EQ(BASS_ChannelSetSync(handle, BASS_SYNC_META, 0, &noSync, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        EXPECT_EQ(BASS_ChannelPlay(handle, 0), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        EXPECT_EQ(BASS_ChannelStop(handle), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        EXPECT_EQ(BASS_ChannelSetAttribute(handle, BASS_ATTRIB_VOL, 0.5f), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
        // Failure is all ones here because 0 is a valid level, silence.
        EXPECT_EQ(BASS_ChannelGetLevel(handle), kLevelFailed);
        EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
    }
}

TEST(EngineApi, OptionsAreCheckedAndKeptBeforeInit)
{
    struct Case {
        std::uint32_t option;
        std::uint32_t value;
        std::int32_t expected;
    };
    // The buffer rows sit on both sides of the lower bound: 499 is refused, 500 accepted. The
    // proxy is refused here because it is a string option, set through BASS_SetConfigPtr below.
    const Case cases[] = {
        {BASS_CONFIG_NET_PLAYLIST, 1, KORIVA_OK},
        {BASS_CONFIG_NET_PLAYLIST, 0, KORIVA_OK},
        {BASS_CONFIG_NET_PLAYLIST, 7, KORIVA_ERR_PARAM},
        {BASS_CONFIG_NET_PREBUF, 0, KORIVA_OK},
        {BASS_CONFIG_NET_PREBUF, 75, KORIVA_OK},
        {BASS_CONFIG_NET_PREBUF, 101, KORIVA_ERR_PARAM},
        {BASS_CONFIG_NET_PROXY, 0, KORIVA_ERR_NOT_AVAILABLE},
        {KORIVA_CONFIG_NET_BUFFER, 499, KORIVA_ERR_PARAM},
        {KORIVA_CONFIG_NET_BUFFER, 30001, KORIVA_ERR_PARAM},
        {KORIVA_CONFIG_NET_BUFFER, 500, KORIVA_OK},
        {KORIVA_CONFIG_NET_BUFFER, 5000, KORIVA_OK},
        {9999, 1, KORIVA_ERR_NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << "=" << c.value);
        // Return value and code must agree: for 499 the call returns 0 and the code is
        // KORIVA_ERR_PARAM, so both sides are false.
        EXPECT_EQ(BASS_SetConfig(c.option, c.value) != 0, c.expected == KORIVA_OK);
        EXPECT_EQ(BASS_ErrorGetCode(), c.expected);
    }
    EXPECT_NE(BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_OK);
    EXPECT_NE(BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, "proxy.invalid:3128"), 0);
    EXPECT_EQ(BASS_SetConfigPtr(BASS_CONFIG_NET_PLAYLIST, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_NOT_AVAILABLE);
    // Clears the proxy so that the name set above does not stay behind for later tests in this
    // process.
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
}

// The player's level timer fails on the UI thread 20 times a second while
// its connection worker reports a failed open: neither may see the other's code.
TEST(EngineApi, ErrorCodesBelongToTheCallingThread)
{
    EXPECT_EQ(BASS_ChannelGetLevel(0), kLevelFailed);
    ASSERT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);

    // Start values that match neither expected code, so a thread that stored nothing would fail
    // the checks.
    std::int32_t otherBefore = -100;
    std::int32_t otherAfter = -100;
    std::thread other([&] {
        otherBefore = BASS_ErrorGetCode();
        // 500 is out of range for this option (101 already is), which gives a code different from
        // this test's handle error.
        BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 500);
        otherAfter = BASS_ErrorGetCode();
    });
    // The join comes before the reads, since both variables are written by the other thread
    // without a lock.
    other.join();
    EXPECT_EQ(otherBefore, KORIVA_OK);
    EXPECT_EQ(otherAfter, KORIVA_ERR_PARAM);
    // Still the handle error: neither the other thread's failure nor the earlier read has changed
    // it.
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
}

// Run with PULSE_SERVER naming no server: there is no output device at all.
TEST(EngineNoDevice, InitFailsWithTheDeviceCode)
{
    // Only the variable's presence counts, so even an empty value runs the test.
    if (std::getenv("KORIVA_EXPECT_NO_DEVICE") == nullptr)
        GTEST_SKIP() << "runs only where no output device exists";
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_DEVICE);
    // A failed init must leave the engine uninitialised, so there is nothing to free.
    EXPECT_EQ(BASS_Free(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_NOT_INIT);
}

}  // namespace
