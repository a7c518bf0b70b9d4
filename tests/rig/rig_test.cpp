// SPDX-License-Identifier: GPL-3.0-or-later
// The rig is what every sound test stands on, so it is checked on its own:
// ffmpeg plays each Icecast mount into the null sink and the recorder must
// hear the mount's tone on each side and nothing of the other side's tone.
#include "child_process.h"
#include "rig_env.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace koriva::test {
namespace {

struct MountTones {
    const char* mount;
    std::size_t bytesPerSecond;
    double leftHz;
    double rightHz;
};

constexpr MountTones kMounts[] = {
    {"/mp3", 128000 / 8, 440, 880},
    {"/aac", 64000 / 8, 330, 660},
};

// Icecast's burst hands a new listener a few seconds at once: enough to
// decode two seconds of each mount without waiting for the live edge.
std::string fetchAsWav(const RigEnv& env, const MountTones& t)
{
    const HttpAnswer answer = httpGet(env.icecastUrl(t.mount), 5, t.bytesPerSecond * 3);
    if (answer.body.size() < t.bytesPerSecond * 2) {
        ADD_FAILURE() << t.mount << " sent only " << answer.body.size() << " bytes: " << answer.error;
        return {};
    }
    // The process id keeps the names of two runs apart (another build, or
    // another user whose files in /tmp this one may not overwrite).
    const std::string base = ::testing::TempDir() + "rig_tones_" + std::to_string(::getpid()) + "_" + (t.mount + 1);
    {
        std::ofstream out(base + ".raw", std::ios::binary);
        out.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
    }
    ChildProcess decode({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "fatal", "-y", "-i", base + ".raw", "-t",
                         "2", "-ac", "2", "-ar", "44100", base + ".wav"});
    const auto rc = decode.waitFor(std::chrono::seconds(20));
    std::remove((base + ".raw").c_str());
    if (!rc || *rc != 0) {
        ADD_FAILURE() << "ffmpeg could not decode what " << t.mount << " sent";
        return {};
    }
    return base + ".wav";
}

TEST(RigTones, SinkCarriesEachMountsToneOnEachSide)
{
    const RigEnv env = RigEnv::load();
    env.applyToEnvironment();
    std::vector<std::string> wavs;
    for (const auto& t : kMounts) {
        wavs.push_back(fetchAsWav(env, t));
        ASSERT_FALSE(wavs.back().empty());
    }

    SinkRecorder recorder(env.monitorSource());
    recorder.start();
    std::vector<double> playedAt;
    for (const auto& wav : wavs) {
        playedAt.push_back(recorder.now());
        ChildProcess player({"paplay", "--device=" + env.sink(), wav});
        const auto played = player.waitFor(std::chrono::seconds(20));
        ASSERT_TRUE(played.has_value()) << "paplay did not finish";
        ASSERT_EQ(*played, 0) << "paplay failed";
        std::remove(wav.c_str());
    }
    const double quietFrom = recorder.now() + 0.2;
    const Recording rec = recorder.recordUntil(quietFrom + 0.5);
    recorder.stop();
    // Once the players are gone the sink falls silent.
    EXPECT_FALSE(firstAudible(rec, 0.001f, quietFrom).has_value());

    for (std::size_t i = 0; i < wavs.size(); ++i) {
        const MountTones& t = kMounts[i];
        SCOPED_TRACE(t.mount);
        const auto start = firstAudible(rec, 0.05f, playedAt[i]);
        ASSERT_TRUE(start.has_value()) << "nothing audible reached the sink";
        // Skip the encoder's first frames; measure one steady second.
        const double from = *start + 0.3;
        const double to = from + 1.0;
        ASSERT_LT(to, rec.endTime());

        const StereoValue own = toneAmplitude(rec, t.leftHz, from, to);
        const StereoValue other = toneAmplitude(rec, t.rightHz, from, to);
        EXPECT_NEAR(own.left, 0.5, 0.1);
        EXPECT_LT(own.right, 0.02);
        EXPECT_NEAR(other.right, 0.25, 0.05);
        EXPECT_LT(other.left, 0.02);

        const StereoValue level = rms(rec, from, to);
        EXPECT_NEAR(level.left, 0.5 / std::sqrt(2.0), 0.07);
        EXPECT_NEAR(level.right, 0.25 / std::sqrt(2.0), 0.04);
        for (const Gap& gap : silentGaps(rec, 20, 0.01f, from, to)) {
            ADD_FAILURE() << "silent for " << gap.length * 1000 << " ms at " << gap.start - *start
                          << " s into the sound";
        }
    }
}

TEST(RigTitle, AdminCallChangesTheMountsTitle)
{
    const RigEnv env = RigEnv::load();
    const std::string title =
        "Rig check " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string error;
    ASSERT_TRUE(setIcecastTitle(env, "mp3", title, &error)) << error;
    // Icecast's statistics follow a moment later.
    HttpAnswer status;
    for (int i = 0; i < 30; ++i) {
        status = httpGet(env.icecastUrl("/status-json.xsl"));
        if (status.body.find(title) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status.status, 200) << status.error;
    EXPECT_NE(status.body.find(title), std::string::npos) << status.body;
    // Leave the mount as other tests expect to find it.
    ASSERT_TRUE(setIcecastTitle(env, "mp3", env.value("KORIVA_RIG_MP3_TITLE").value_or(""), &error)) << error;
}

}  // namespace
}  // namespace koriva::test
