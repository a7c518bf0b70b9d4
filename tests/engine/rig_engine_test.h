// The fixture of the engine tests that use the rig: its environment applied
// (sound server, ports) and an initialised engine for the length of a test.
#pragma once

#include "engine_session.h"
#include "rig_env.h"

#include <gtest/gtest.h>

namespace koriva::test {

class RigEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_ = RigEnv::load();
        env_.applyToEnvironment();
        ASSERT_TRUE(session_.ok()) << "BASS_Init failed with " << BASS_ErrorGetCode();
    }
    RigEnv env_;
    EngineSession session_;
};

}  // namespace koriva::test
