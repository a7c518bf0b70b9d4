// SPDX-License-Identifier: GPL-3.0-or-later
#include "child_process.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

// Starts a program with posix_spawnp, watches it without blocking and ends it through its process
// group. The constructor gathers file actions and attributes, spawns, and keeps the child's pid
// and, if a pipe was asked for, its read end. running() polls and reaps, waitFor() repeats that up
// to a limit, and stop() uses both before it turns to SIGKILL. Once status_ is set the pid has
// been reaped, and no later call waits for it or signals it.
extern char** environ;

namespace koriva::test {
namespace {

// Uses the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
int decodeStatus(int raw)
{
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

// Ties the destroy call to the scope, so the constructor's throw after a failed spawn releases the
// actions too.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attr{};
    SpawnAttributes() { posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Only records what the child will do before exec. The descriptor made by dup2 does not inherit
// O_CLOEXEC, so it stays open in the program while both original pipe ends close.
void redirect(SpawnActions& a, int fd, ChildProcess::Output mode, int pipeWriteEnd)
{
    switch (mode) {
    case ChildProcess::Output::Inherit:
        break;
    case ChildProcess::Output::Discard:
        posix_spawn_file_actions_addopen(&a.actions, fd, "/dev/null", O_WRONLY, 0);
        break;
    case ChildProcess::Output::Pipe:
        posix_spawn_file_actions_adddup2(&a.actions, pipeWriteEnd, fd);
        break;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Output stdoutMode, Output stderrMode)
{
    if (argv.empty()) {
        throw std::runtime_error("ChildProcess: empty command");
    }
    int pipeFds[2] = {-1, -1};
    // One pipe serves both streams: if stdout and stderr both ask for it, their output arrives
    // mixed on outFd_.
    const bool wantPipe = stdoutMode == Output::Pipe || stderrMode == Output::Pipe;
    if (wantPipe && pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
    redirect(actions, 1, stdoutMode, pipeFds[1]);
    redirect(actions, 2, stderrMode, pipeFds[1]);

    SpawnAttributes attributes;
    // A group of its own, so stop() also reaches what the program starts.
    posix_spawnattr_setpgroup(&attributes.attr, 0);
    // Blocked and ignored signals survive exec. Without the empty mask and the defaults below, a
    // test that blocks or ignores SIGTERM would start programs that stop() could only end with
    // SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
    posix_spawnattr_setflags(
        &attributes.attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    const int rc = posix_spawnp(&pid_, args[0], &actions.actions, &attributes.attr, args.data(), environ);
    if (wantPipe) {
        // The parent must drop its write end, or a reader of outFd_ would never see end of file
        // after the program exits.
        close(pipeFds[1]);
    }
    // posix_spawnp returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) {
        if (wantPipe) {
            close(pipeFds[0]);
        }
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    outFd_ = wantPipe ? pipeFds[0] : -1;
}

ChildProcess::~ChildProcess()
{
    release();
}

// The source is left with -1 in both fields, so its destructor neither stops the program nor
// closes the pipe.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      status_(std::exchange(other.status_, std::nullopt))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The program held so far is stopped first; overwriting pid_ would leave it running with
        // nobody to reap it.
        release();
        pid_ = std::exchange(other.pid_, -1);
        outFd_ = std::exchange(other.outFd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

void ChildProcess::release()
{
    if (pid_ > 0) {
        stop();
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
    pid_ = -1;
}

bool ChildProcess::running()
{
    if (pid_ <= 0 || status_) {
        return false;
    }
    int raw = 0;
    // WNOHANG gives 0 while the program runs and the pid once it has ended. The status can be
    // collected only once, so it is stored at that moment.
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        status_ = decodeStatus(raw);
        return false;
    }
    return r == 0;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The state is checked before the clock, so even a limit of zero reports a program that has
    // already ended.
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return -1;
    }
    if (running()) {
        // The negative pid addresses the whole group, whose id equals pid_ because of the
        // setpgroup call in the constructor.
        kill(-pid_, SIGTERM);
        if (!waitFor(grace)) {
            kill(-pid_, SIGKILL);
            int raw = 0;
            // A blocking wait is acceptable here because a program cannot catch or ignore SIGKILL.
            if (waitpid(pid_, &raw, 0) == pid_) {
                status_ = decodeStatus(raw);
            }
        }
    }
    return status_.value_or(-1);
}

}  // namespace koriva::test
