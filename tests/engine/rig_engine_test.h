// SPDX-License-Identifier: GPL-3.0-or-later
// The fixtures of the engine tests that use the rig: its environment applied
// (sound server, ports) and an initialised engine, either for the length of
// each test or, for a table of cases that only open streams, for the whole
// table (each init connects to the sound server and starts its stream,
// which under the sanitizers takes a while).
#pragma once

#include "engine_session.h"
#include "rig_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace koriva::test {

// The rig's /mp3 tones, which /spare and the fixture's stations carry as well.
inline constexpr double kLeftHz = 440;
inline constexpr double kRightHz = 880;
// Steady MP3 playback of a pure tone departs from a continuing sine by about
// 0.001 of its peak; a piece lost or heard twice, far more.
inline constexpr double kLargestSteadyBreak = 0.02;

class RigEngineTest : public ::testing::Test {
protected:
    explicit RigEngineTest(Device device = Device::Plain) : session_(device) {}
    void SetUp() override
    {
        env_ = RigEnv::load();
        env_.applyToEnvironment();
        ASSERT_TRUE(session_.ok()) << "BASS_Init failed with " << BASS_ErrorGetCode();
    }
    RigEnv env_;
    EngineSession session_;
};

// One engine for every case of a suite; each case must leave no stream behind.
class RigEngineSuiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RigEnv::load().applyToEnvironment();
        session() = std::make_unique<EngineSession>();
    }
    static void TearDownTestSuite() { session().reset(); }

    void SetUp() override
    {
        env_ = RigEnv::load();
        ASSERT_TRUE(session() && session()->ok()) << "BASS_Init failed";
    }
    RigEnv env_;

private:
    static std::unique_ptr<EngineSession>& session()
    {
        static std::unique_ptr<EngineSession> instance;
        return instance;
    }
};

}  // namespace koriva::test
