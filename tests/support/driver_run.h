// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one of the program's test drivers (the whole program started the way
// main() starts it, with a script) as a child process and collects the lines
// it says on stdout. A line "CLOSE" marks the moment the driver closes the
// window, so a test can tell how long the program took to end after it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace koriva::test {

struct DriverRun {
    std::vector<std::string> lines;
    std::optional<int> exitCode;                           // none: it had to be stopped
    std::optional<std::chrono::milliseconds> closeToExit;  // from the CLOSE line to the end
};

// `argv` is the driver's path and its arguments. Collects lines until the
// driver ends or `limit` has passed, then waits up to 3 s for it to end and
// stops it otherwise.
DriverRun RunDriver(const std::vector<std::string>& argv, std::chrono::seconds limit);

// Every line, each followed by a line break: for failure messages.
std::string Joined(const DriverRun& run);

}  // namespace koriva::test
