// SPDX-License-Identifier: GPL-3.0-or-later
// The two ways this program's own commands end it, each in a process of its
// own started the way main() starts it: Ja to the update question (after the
// notice), and the menu command "Close" while a stream plays.
#include "driver_run.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

using koriva::test::DriverRun;
using koriva::test::Joined;

DriverRun RunDriver(const std::string& script, const std::string& webHost)
{
    return koriva::test::RunDriver({KORIVA_APP_DRIVER, script, webHost}, seconds(40));
}

TEST(ProgramEnd, JaToTheUpdateOpensTheInstallerShowsTheNoticeAndEnds)
{
    const std::string host = koriva::test::FixtureHost();
    koriva::test::ChooseUpdateCase(host, "v11");

    const DriverRun run = RunDriver("update-yes", host);

    const std::vector<std::string> expected = {
        "BOX Bestätigen|A new update for the KORIVA FM PLAYER is availible: \\n\\nVersion 1.1\\n\\n"
        "Do you like to download it now from " +
            host + "?  ",
        "OPEN http://" + host + "/download/setup_koriva_fm.zip",
        "BOX Informationen|The download process starts now on your internet browser.\\n"
        "Please save the installation file \"setup_koriva_fm.zip\" on your desktop and start the installation.   "
        "\\nUpdating the KORIVA FM PLAYER needs only a few seconds.",
    };
    EXPECT_EQ(run.lines, expected) << Joined(run);
    ASSERT_TRUE(run.exitCode.has_value()) << "the program did not end by itself\n" << Joined(run);
    EXPECT_EQ(*run.exitCode, 0);
}

TEST(ProgramEnd, CloseInTheMenuWhilePlayingEndsTheProgram)
{
    const DriverRun run = RunDriver("menu-close-playing", koriva::test::FixtureHost());

    ASSERT_TRUE(run.closeToExit.has_value()) << "the stream never played\n" << Joined(run);
    ASSERT_TRUE(run.exitCode.has_value()) << "the program did not end by itself\n" << Joined(run);
    EXPECT_EQ(*run.exitCode, 0);
    // Generous: ending must not wait for the stream or the worker.
    EXPECT_LE(run.closeToExit->count(), 3000) << Joined(run);
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), std::string("ON SCREEN")), 1) << Joined(run);
}

}  // namespace
