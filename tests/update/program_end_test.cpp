// The two ways this program's own commands end it, each in a process of its
// own started the way main() starts it: Ja to the update question (after the
// notice), and the menu command "Close" while a stream plays.
#include "child_process.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using koriva::test::ChildProcess;

struct DriverRun {
    std::vector<std::string> lines;
    std::optional<int> exitCode;
    std::optional<milliseconds> closeToExit;  // from the CLOSE line to the end
};

// Runs the driver and collects its lines until it ends (at most `limit`).
DriverRun RunDriver(const std::string& script, const std::string& webHost, seconds limit = seconds(40))
{
    ChildProcess child({KORIVA_PROGRAM_END_DRIVER, script, webHost}, ChildProcess::Output::Pipe);
    DriverRun run;
    std::string pending;
    std::optional<steady_clock::time_point> closedAt;
    const auto deadline = steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        pollfd p{child.outputFd(), POLLIN, 0};
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        const ssize_t n = ::read(child.outputFd(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            run.lines.push_back(pending.substr(0, nl));
            if (run.lines.back() == "CLOSE") {
                closedAt = steady_clock::now();
            }
        }
    }
    run.exitCode = child.waitFor(milliseconds(3000));
    if (closedAt) {
        run.closeToExit = duration_cast<milliseconds>(steady_clock::now() - *closedAt);
    }
    if (!run.exitCode) {
        child.stop();
    }
    return run;
}

std::string Joined(const DriverRun& run)
{
    std::string all;
    for (const auto& line : run.lines) {
        all += line + "\n";
    }
    return all;
}

TEST(ProgramEnd, JaToTheUpdateOpensTheInstallerShowsTheNoticeAndEnds)
{
    const std::string host = koriva::test::FixtureHost();
    koriva::test::ChooseUpdateCase(host, "v11");

    const DriverRun run = RunDriver("update-yes", host);

    const std::vector<std::string> expected = {
        "BOX Bestätigen|A new update for the KORIVA FM PLAYER is availible: \\n\\nVersion 1.1\\n\\n"
        "Do you like to download it now from " + host + "?  ",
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
