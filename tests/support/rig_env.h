// SPDX-License-Identifier: GPL-3.0-or-later
// What a test needs to know about the running test rig: ports, the per-run
// Icecast passwords and where PulseAudio listens. rig.sh writes them to an
// env file; CTest names that file in KORIVA_RIG_ENV.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace koriva::test {

class RigEnv {
public:
    // Reads the file named by KORIVA_RIG_ENV (else tests/rig/.state/env next
    // to this source tree). Throws std::runtime_error when it is missing or
    // lacks a key, with a message that says to start the rig.
    [[nodiscard]] static RigEnv load();
    [[nodiscard]] static RigEnv loadFile(const std::string& path);

    [[nodiscard]] int icecastPort() const { return icecastPort_; }
    [[nodiscard]] int fixturePort() const { return fixturePort_; }
    [[nodiscard]] const std::string& adminPassword() const { return adminPassword_; }
    [[nodiscard]] const std::string& sourcePassword() const { return sourcePassword_; }
    [[nodiscard]] const std::string& pulseServer() const { return pulseServer_; }
    [[nodiscard]] const std::string& runtimeDir() const { return runtimeDir_; }
    // The sink the tests' players play into: the run's own sink named by
    // the process's KORIVA_RIG_SINK (CTest sets it, together with
    // PULSE_SINK), else the rig's shared sink "null".
    [[nodiscard]] const std::string& sink() const { return sink_; }
    // sink() + ".monitor": what parec records to hear what was played.
    [[nodiscard]] std::string monitorSource() const { return sink_ + ".monitor"; }

    // "http://127.0.0.1:18000/mp3"; mount or path with or without its slash.
    [[nodiscard]] std::string icecastUrl(std::string_view mount) const;
    // "http://127.0.0.1:18001/icy/mp3".
    [[nodiscard]] std::string fixtureUrl(std::string_view path) const;

    // Any key of the file, also ones this class has no getter for.
    [[nodiscard]] std::optional<std::string> value(const std::string& key) const;

    // Puts PULSE_SERVER and XDG_RUNTIME_DIR into this process's environment
    // (for a test run by hand, outside CTest). Keeps values already set.
    void applyToEnvironment() const;

private:
    std::map<std::string, std::string> values_;
    int icecastPort_ = 0;
    int fixturePort_ = 0;
    std::string adminPassword_;
    std::string sourcePassword_;
    std::string pulseServer_;
    std::string runtimeDir_;
    std::string sink_;
};

// Sets the title of an Icecast mount ("mp3", "/aac") through the admin
// metadata call. The text goes out byte for byte (no charset conversion).
// Returns false, with the reason in *error, when Icecast refused it.
bool setIcecastTitle(const RigEnv& env, std::string_view mount, std::string_view title, std::string* error = nullptr);

struct HttpAnswer {
    long status = 0;  // 0: no answer at all
    std::string body;
    std::string error;
};

// A plain GET for test set-up (fixture control calls and the like). Waits at
// most timeoutSeconds and keeps at most maxBody bytes.
[[nodiscard]] HttpAnswer httpGet(const std::string& url, long timeoutSeconds = 5, std::size_t maxBody = 1 << 20);

}  // namespace koriva::test
