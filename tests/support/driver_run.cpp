// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_run.h"

#include "child_process.h"

#include <poll.h>
#include <unistd.h>

namespace koriva::test {

using namespace std::chrono;

// Turns the driver's piped stdout into lines until end of file, a read error or the deadline, then
// collects the exit status. Each poll gets only the time left, so steady output cannot extend the
// limit. Reads may split a line anywhere, so bytes wait in pending until their line break arrives.
DriverRun RunDriver(const std::vector<std::string>& argv, seconds limit)
{
    ChildProcess child(argv, ChildProcess::Output::Pipe);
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
    // Taken before stop(), so its grace period is not counted. Without a CLOSE line the field
    // stays empty.
    if (closedAt) {
        run.closeToExit = duration_cast<milliseconds>(steady_clock::now() - *closedAt);
    }
    if (!run.exitCode) {
        child.stop();
    }
    return run;
}

// A run without lines gives an empty string.
std::string Joined(const DriverRun& run)
{
    std::string all;
    for (const auto& line : run.lines) {
        all += line + "\n";
    }
    return all;
}

}  // namespace koriva::test
