// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against the rig's real Icecast: open each mount's playlist as
// the player does, pre-buffer as its worker does, play, and listen to the
// null sink. Also the header lists, the metadata sync, level and volume.
#include "rig_engine_test.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iomanip>
#include <mutex>
#include <thread>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;

struct Mount {
    const char* name;
    const char* stationName;
    std::uint32_t kbps;
    double leftHz;
    double rightHz;
};

const Mount kMounts[] = {
    {"mp3", "Koriva Test MP3", 128, 440, 880},
    {"aac", "Koriva Test AAC", 64, 330, 660},
};

class EngineStreamTest : public RigEngineTest {};

// The rig's tones: 0.5 of full scale on the left, 0.25 on the right.
constexpr double kLeftAmplitude = 0.5;
constexpr double kRightAmplitude = 0.25;
// Coding and resampling take a little off a tone; a fault (a halved volume,
// a lost channel) takes far more.
constexpr double kLeastOfNominal = 0.7;
// Two steady tones fall silent together only for an instant, at a zero
// crossing: a silent stretch longer than 50 ms is a dropout anyone hears.
constexpr double kLongestSilenceMs = 50;

// The level of a steady stream, averaged over a second of readings 50 ms
// apart (the 64 kbit/s AAC feed's own 20 ms peaks wander by a third).
std::pair<double, double> steadyLevel(KorivaStream handle)
{
    double left = 0;
    double right = 0;
    constexpr int kReadings = 20;
    for (int i = 0; i < kReadings; ++i) {
        std::this_thread::sleep_for(50ms);
        const std::uint32_t level = BASS_ChannelGetLevel(handle);
        left += level & 0xFFFF;
        right += level >> 16;
    }
    return {left / kReadings, right / kReadings};
}

class EngineMountTest : public EngineStreamTest, public ::testing::WithParamInterface<Mount> {};

TEST_P(EngineMountTest, PlaysBothTonesWithinHalfASecondOfPlay)
{
    const Mount& m = GetParam();
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();

    const OpenResult open = openStream(env_.icecastUrl(std::string(m.name) + ".m3u"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    // Five seconds at the mount's bitrate (Icecast announces it in icy-br).
    const std::uint64_t end = BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_END);
    EXPECT_NEAR(static_cast<double>(end), m.kbps * 1000.0 / 8 * 5, m.kbps * 1000.0 / 8 * 0.5);
    EXPECT_GT(prebufferLikeWorker(open.handle), 75);
    EXPECT_NE(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CONNECTED), 0u);

    const double playedAt = recorder.now();
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    const Recording r = recorder.recordUntil(playedAt + 1.5);

    const auto first = firstAudible(r, 0.05f, playedAt);
    ASSERT_TRUE(first.has_value()) << "nothing was heard after play";
    EXPECT_LT(*first - playedAt, 0.5) << "first sound " << (*first - playedAt) << " s after play";
    // Once the sound has started it must not break off: a stretch of silence
    // is a dropout the listener hears.
    for (const Gap& gap : silentGaps(r, kLongestSilenceMs, 0.01f, *first, playedAt + 1.4))
        ADD_FAILURE() << "silent for " << std::lround(gap.length * 1000) << " ms from " << std::setprecision(3)
                      << gap.start - playedAt << " s after play";
    // Each side carries its own tone, at no less than 70 % of the strength
    // the rig sends, and not the other's. This is the sound as it left the engine: a fault past
    // the point where the level is measured shows only here.
    const StereoValue own = toneAmplitude(r, m.leftHz, *first, *first + 0.5);
    const StereoValue other = toneAmplitude(r, m.rightHz, *first, *first + 0.5);
    EXPECT_GE(own.left, kLeastOfNominal * kLeftAmplitude);
    EXPECT_GT(own.left, 5 * own.right);
    EXPECT_GE(other.right, kLeastOfNominal * kRightAmplitude);
    EXPECT_GT(other.right, 5 * other.left);
    EXPECT_GT(own.left, other.left * 5);

    // Level as played: about 0.5 and 0.25 of full scale (a peak, so the
    // coding noise of 64 kbit/s AAC lifts it a little).
    const auto [left, right] = steadyLevel(open.handle);
    EXPECT_NEAR(left, 16384, 16384 * 0.25);
    EXPECT_NEAR(right, 8192, 8192 * 0.25);

    // Volume 0.4: the level follows to about 40 % once the short ramp is over.
    ASSERT_NE(BASS_ChannelSetAttribute(open.handle, BASS_ATTRIB_VOL, 0.4f), 0);
    std::this_thread::sleep_for(100ms);
    const auto [quietLeft, quietRight] = steadyLevel(open.handle);
    EXPECT_NEAR(quietLeft / left, 0.4, 0.07);
    EXPECT_NEAR(quietRight / right, 0.4, 0.07);

    // Stop with auto-free: the stream is gone, its handle fails from now on.
    EXPECT_NE(BASS_ChannelStop(open.handle), 0);
    EXPECT_EQ(BASS_ChannelGetLevel(open.handle), 0xFFFFFFFFu);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
    EXPECT_EQ(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_END), ~std::uint64_t{0});
}

// A station that sends Ogg Vorbis: the engine hands it to the FFmpeg
// library beside it, loaded for it now, and both tones are heard.
TEST_F(EngineStreamTest, PlaysOggVorbisThroughTheFfmpegLibrary)
{
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const OpenResult open = openStream(env_.fixtureUrl("/ogg/8"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    prebufferLikeWorker(open.handle);
    const double playedAt = recorder.now();
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    const Recording r = recorder.recordUntil(playedAt + 1.5);
    const auto first = firstAudible(r, 0.05f, playedAt);
    ASSERT_TRUE(first.has_value()) << "nothing was heard after play";
    EXPECT_GE(toneAmplitude(r, 440, *first, *first + 0.5).left, kLeastOfNominal * kLeftAmplitude);
    EXPECT_GE(toneAmplitude(r, 880, *first, *first + 0.5).right, kLeastOfNominal * kRightAmplitude);
    EXPECT_NE(BASS_ChannelStop(open.handle), 0);
}

TEST_P(EngineMountTest, HttpTagsCarryIcecastsStationName)
{
    const Mount& m = GetParam();
    const OpenResult open = openStream(env_.icecastUrl(std::string(m.name) + ".m3u"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    // The playlist's answer and the stream's, each passed on as it came.
    ASSERT_GE(open.statuses.size(), 2u);
    EXPECT_EQ(open.statuses.back().rfind("HTTP/1.", 0), 0u) << open.statuses.back();

    EXPECT_EQ(BASS_ChannelGetTags(open.handle, BASS_TAG_ICY), nullptr);
    const auto lines = tagLines(BASS_ChannelGetTags(open.handle, BASS_TAG_HTTP));
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("icy-name:") + m.stationName), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "icy-br:" + std::to_string(m.kbps)), lines.end());
    BASS_StreamFree(open.handle);
}

INSTANTIATE_TEST_SUITE_P(Mounts, EngineMountTest, ::testing::ValuesIn(kMounts),
                         [](const auto& param) { return std::string(param.param.name); });

struct MetaWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;  // the META text each time the sync ran
};

void onMeta(KorivaSync, KorivaStream channel, std::uint32_t, void* user)
{
    auto* watch = static_cast<MetaWatch*>(user);
    const char* meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
    {
        std::lock_guard lock(watch->mutex);
        watch->seen.emplace_back(meta != nullptr ? meta : "");
    }
    watch->changed.notify_all();
}

TEST_F(EngineStreamTest, MetaSyncFiresWithinAMetadataIntervalOfATitleUpdate)
{
    // The watch outlives the stream: a sync may be running while it is freed.
    static MetaWatch watch;
    const OpenResult open = openStream(env_.icecastUrl("mp3.m3u"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    prebufferLikeWorker(open.handle);
    ASSERT_NE(BASS_ChannelSetSync(open.handle, BASS_SYNC_META, 0, &onMeta, &watch), 0u);
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);

    for (int round = 0; round < 2; ++round) {
        const std::string title = "Engine Title " + std::to_string(round) + " " +
                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        const std::string expected = "StreamTitle='" + title + "';";
        std::string error;
        const auto sentAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(setIcecastTitle(env_, "mp3", title, &error)) << error;
        // Icecast puts a new title into the stream at the next metadata
        // interval (16000 bytes: 1 s of this mount), so a title set just
        // after a block comes a full second later at the live edge, and
        // the engine's read of it on top of that.
        std::unique_lock lock(watch.mutex);
        const bool arrived = watch.changed.wait_until(lock, sentAt + 1500ms, [&] {
            return std::any_of(watch.seen.begin(), watch.seen.end(),
                               [&](const std::string& s) { return s.rfind(expected, 0) == 0; });
        });
        EXPECT_TRUE(arrived) << "no META sync with " << expected << " within 1.5 s";
    }
    BASS_StreamFree(open.handle);
}

// With titles told as they are heard, a stop ends them: the titles waiting
// for the audio held at the stop (the burst's, a new one every half second)
// are never announced, though the stream stays.
TEST_F(EngineStreamTest, NoHeardTitleIsAnnouncedAfterAStop)
{
    static MetaWatch watch;
    BASS_SetConfig(KORIVA_CONFIG_META_HEARD, 1);
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    BASS_SetConfig(KORIVA_CONFIG_REBUFFER, 1);
    BASS_SetConfig(KORIVA_CONFIG_LIVE_EDGE, 1);
    const OpenResult open = openStream(env_.fixtureUrl("/meta-every-block"), BASS_STREAM_BLOCK | BASS_STREAM_STATUS);
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    ASSERT_NE(BASS_ChannelSetSync(open.handle, BASS_SYNC_META, 0, &onMeta, &watch), 0u);
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    {
        std::unique_lock lock(watch.mutex);
        ASSERT_TRUE(watch.changed.wait_for(lock, 5s, [] { return !watch.seen.empty(); })) << "no title heard";
    }
    ASSERT_NE(BASS_ChannelStop(open.handle), 0);
    // A sync already running when Stop was called may still finish.
    std::this_thread::sleep_for(100ms);
    std::size_t atStop = 0;
    {
        std::lock_guard lock(watch.mutex);
        atStop = watch.seen.size();
    }
    std::this_thread::sleep_for(1s);
    {
        std::lock_guard lock(watch.mutex);
        EXPECT_EQ(watch.seen.size(), atStop) << "announced after the stop: " << watch.seen.back();
    }
    BASS_StreamFree(open.handle);
}

// A text handed out stays readable by its caller while another thread frees
// the stream (AddressSanitizer would see a read of freed memory).
TEST_F(EngineStreamTest, ReturnedTextOutlivesAFreeOnAnotherThread)
{
    const OpenResult open = openStream(env_.icecastUrl("mp3"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    const char* http = BASS_ChannelGetTags(open.handle, BASS_TAG_HTTP);
    ASSERT_NE(http, nullptr);
    const std::string before(http);
    std::thread([h = open.handle] { BASS_StreamFree(h); }).join();
    EXPECT_EQ(std::string(http), before);
    EXPECT_EQ(BASS_ChannelGetTags(open.handle, BASS_TAG_HTTP), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
}

// Stopped without auto-free, the stream stays and its voice keeps the last
// level it measured; the level of a stream that doesn't play is 0 all the
// same, as the bars of a stopped station are empty.
TEST_F(EngineStreamTest, LevelOfAStreamStoppedWithoutAutoFreeIsZero)
{
    const OpenResult open = openStream(env_.icecastUrl("mp3"), BASS_STREAM_BLOCK | BASS_STREAM_STATUS);
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    ASSERT_NE(BASS_ChannelPlay(open.handle, 0), 0);
    // About a second of the tones, with room for a sanitizer build's start.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && (BASS_ChannelGetLevel(open.handle) & 0xFFFF) == 0)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(700ms);
    EXPECT_GT(BASS_ChannelGetLevel(open.handle) & 0xFFFF, 8192u) << "the left tone was not measured";

    EXPECT_NE(BASS_ChannelStop(open.handle), 0);
    EXPECT_EQ(BASS_ChannelGetLevel(open.handle), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_OK) << "the stream went, though it was opened without auto-free";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(BASS_ChannelGetLevel(open.handle), 0u);
    EXPECT_NE(BASS_StreamFree(open.handle), 0);
}

TEST_F(EngineStreamTest, LevelIsZeroBeforePlayAndVolumeIsChecked)
{
    const OpenResult open = openStream(env_.icecastUrl("aac"));
    ASSERT_NE(open.handle, 0u) << "open failed with " << open.error;
    EXPECT_EQ(BASS_ChannelGetLevel(open.handle), 0u);
    EXPECT_EQ(BASS_ChannelSetAttribute(open.handle, 99, 0.5f), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_PARAM);
    EXPECT_NE(BASS_ChannelSetAttribute(open.handle, BASS_ATTRIB_VOL, 0.37f), 0);
    EXPECT_EQ(BASS_ChannelGetTags(open.handle, 77), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_PARAM);
    EXPECT_EQ(BASS_StreamGetFilePosition(open.handle, 3), ~std::uint64_t{0});
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_PARAM);
    EXPECT_NE(BASS_StreamFree(open.handle), 0);
    EXPECT_EQ(BASS_StreamFree(open.handle), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), KORIVA_ERR_HANDLE);
}

}  // namespace
}  // namespace koriva::test
