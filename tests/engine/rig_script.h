// SPDX-License-Identifier: GPL-3.0-or-later
// The rig's own commands (tests/rig/rig.sh: sound-kill, spare-start,
// programme-start, ...) run from a test. KORIVA_RIG_SCRIPT is the script's
// path, defined by each test binary that includes this. Beside it,
// own_station.sh: a station of a test's own.
#pragma once

#include "child_process.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace koriva::test {

// Runs tests/rig/rig.sh with `args` and waits for it, a minute at most: true
// when it did what was asked.
inline bool runRig(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"bash", KORIVA_RIG_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, ChildProcess::Output::Discard);
    const auto status = child.waitFor(std::chrono::seconds(60));
    return status.has_value() && *status == 0;
}

// tests/rig/own_station.sh's station, for as long as this lives: Icecast
// with a time code on /clock, which a test may stop and continue without
// the rest of the rig's tests noticing.
class OwnStation {
public:
    OwnStation()
    {
        std::string dir = (std::filesystem::temp_directory_path() / "koriva-own-station.XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr)
            throw std::runtime_error("no folder for the station");
        dir_ = dir;
        ChildProcess start({"bash", script(), "start", dir_}, ChildProcess::Output::Pipe);
        std::string out;
        char buffer[64];
        for (ssize_t n; (n = ::read(start.outputFd(), buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        const auto status = start.waitFor(std::chrono::seconds(30));
        port_ = std::atoi(out.c_str());
        if (!status || *status != 0 || port_ <= 0)
            throw std::runtime_error("the station did not start");
    }
    ~OwnStation()
    {
        ChildProcess stop({"bash", script(), "stop", dir_});
        (void)stop.waitFor(std::chrono::seconds(30));
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    OwnStation(const OwnStation&) = delete;
    OwnStation& operator=(const OwnStation&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/clock"; }
    // SIGSTOP or SIGCONT to the station's Icecast.
    [[nodiscard]] bool signalServer(int signal) const
    {
        std::ifstream pidFile(dir_ + "/icecast.pid");
        pid_t pid = 0;
        return (pidFile >> pid) && pid > 0 && ::kill(pid, signal) == 0;
    }

private:
    static std::string script()
    {
        return (std::filesystem::path(KORIVA_RIG_SCRIPT).parent_path() / "own_station.sh").string();
    }
    std::string dir_;
    int port_ = 0;
};

}  // namespace koriva::test
