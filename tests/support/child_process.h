// SPDX-License-Identifier: GPL-3.0-or-later
// A helper program run by a test (parec, ffmpeg, paplay, ...): started in a
// process group of its own and ended, with everything it started, when the
// object goes away, so a failing test leaves nothing playing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace koriva::test {

class ChildProcess {
public:
    enum class Output { Inherit, Discard, Pipe };

    // Runs argv[0] (searched in PATH) with stdin from /dev/null. With
    // Output::Pipe its stdout is readable through outputFd(). Throws
    // std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, Output stdoutMode = Output::Discard,
                          Output stderrMode = Output::Inherit);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] int outputFd() const { return outFd_; }

    // True while the program runs (reaps it when it has ended).
    [[nodiscard]] bool running();
    // Waits up to `limit` for the program to end by itself; its exit status
    // (a signal number shows as 128 + n), or nothing if it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    // SIGTERM to the group, SIGKILL after `grace`; returns the exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    void release();

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::optional<int> status_;
};

}  // namespace koriva::test
