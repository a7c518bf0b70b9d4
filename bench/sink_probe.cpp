// SPDX-License-Identifier: GPL-3.0-or-later
// Watches the null sink's monitor while one player runs, and measures that
// player from the outside:
//   - the wall-clock moment of the first audible sample (epoch seconds), so
//     the caller can subtract its own launch or click time;
//   - over the next IDLE seconds of sound: the CPU seconds (user + system, all
//     threads) of the player's process, and the silent stretches longer than
//     20 ms;
//   - over the LOADED seconds after that, with a load command running on the
//     side: the silent stretches again;
//   - the player's peak resident memory (VmHWM) and its proportional and
//     private memory (PSS, USS) just before it is stopped.
// Durations are counted in recorded frames, so they are sound time, not
// wall time.
//
//   sink_probe DEVICE PIDFILE IDLE_S LOADED_S TIMEOUT_S LOAD_COMMAND
//
// Prints "ready" once parec runs and has drained what the sink held, then,
// when it ends, one line of key=value figures. The caller writes the player's
// pid into PIDFILE once it knows it.
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr float kAudible = 0.01f;
constexpr std::size_t kGapFrames = kRate * 20 / 1000;

double epochNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// utime + stime of the whole process (every thread), in seconds; -1 if gone.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double peakRssMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// Proportional and private (unique) set size in MB, from smaps_rollup: RSS
// counts every shared library page in full, PSS shares them out among the
// processes mapping them, USS counts only the pages no other process maps.
std::pair<double, double> pssUssMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double pss = -1, uss = 0;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0)
            pss = std::atof(line.c_str() + 4) / 1024.0;
        else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            uss += std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
            any = true;
        }
    }
    return {pss, any ? uss : -1};
}

pid_t waitForPid(const std::string& file, double giveUpAt)
{
    while (epochNow() < giveUpAt) {
        std::ifstream in(file);
        long pid = 0;
        if (in >> pid && pid > 0)
            return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Counts silent stretches longer than 20 ms in a run of frames.
struct GapCounter {
    std::size_t silentRun = 0;
    int gaps = 0;
    std::size_t longest = 0;

    void frame(bool audible)
    {
        if (audible) {
            finish();
            return;
        }
        ++silentRun;
    }
    void finish()
    {
        if (silentRun > kGapFrames)
            ++gaps;
        if (silentRun > longest)
            longest = silentRun;
        silentRun = 0;
    }
    [[nodiscard]] double longestMs() const { return static_cast<double>(longest) * 1000.0 / kRate; }
};

pid_t startLoad(const std::string& command)
{
    if (command.empty() || command == "none")
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

void stopLoad(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DEVICE PIDFILE IDLE_S LOADED_S TIMEOUT_S LOAD_COMMAND\n", argv[0]);
        return 2;
    }
    const std::string device = argv[1];
    const std::string pidFile = argv[2];
    const auto idleFrames = static_cast<std::size_t>(std::atof(argv[3]) * kRate);
    const auto loadedFrames = static_cast<std::size_t>(std::atof(argv[4]) * kRate);
    const double timeout = std::atof(argv[5]);
    const std::string loadCommand = argv[6];

    const std::string cmd = "exec 2>/dev/null; exec parec --device=" + device +
                            " --raw --format=float32le --rate=44100 --channels=2 --latency-msec=5";
    std::FILE* parec = popen(cmd.c_str(), "r");
    if (parec == nullptr)
        return 1;
    std::vector<float> block(2 * 256);
    // What the sink held before the player started is not the player's.
    for (int i = 0; i < 40; ++i)
        if (std::fread(block.data(), sizeof(float), block.size(), parec) == 0)
            return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    const double giveUp = epochNow() + timeout;
    double first = -1;
    std::size_t firstIndex = 0, got = 0;
    while (first < 0 && epochNow() < giveUp) {
        got = std::fread(block.data(), sizeof(float), block.size(), parec);
        const double arrived = epochNow();
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            if (std::fabs(block[i]) > kAudible) {
                first = arrived - static_cast<double>(got - i) / 2 / kRate;
                firstIndex = i / 2;
                break;
            }
        }
    }
    if (first < 0) {
        std::printf("first=-1\n");
        pclose(parec);
        return 0;
    }
    const pid_t pid = waitForPid(pidFile, epochNow() + 10);
    const double cpuStart = pid > 0 ? cpuSeconds(pid) : -1;

    GapCounter idle, loaded;
    std::size_t frames = 0;
    pid_t load = -1;
    double cpuEnd = -1;
    std::size_t index = firstIndex;
    const std::size_t total = idleFrames + loadedFrames;
    while (frames < total) {
        for (; index * 2 + 1 < got && frames < total; ++index, ++frames) {
            const bool audible = std::fabs(block[index * 2]) > kAudible || std::fabs(block[index * 2 + 1]) > kAudible;
            if (frames < idleFrames) {
                idle.frame(audible);
            } else {
                if (frames == idleFrames) {
                    idle.finish();
                    cpuEnd = pid > 0 ? cpuSeconds(pid) : -1;
                    load = startLoad(loadCommand);
                }
                loaded.frame(audible);
            }
        }
        if (frames >= total)
            break;
        got = std::fread(block.data(), sizeof(float), block.size(), parec);
        index = 0;
        if (got == 0)
            break;
    }
    if (frames <= idleFrames) {
        idle.finish();
        cpuEnd = pid > 0 ? cpuSeconds(pid) : -1;
    }
    loaded.finish();
    stopLoad(load);
    const double peak = pid > 0 ? peakRssMb(pid) : -1;
    const auto [pss, uss] = pid > 0 ? pssUssMb(pid) : std::pair<double, double>{-1, -1};
    pclose(parec);

    const double idleSeconds = static_cast<double>(std::min(frames, idleFrames)) / kRate;
    const double cpuPerMinute =
        (cpuStart >= 0 && cpuEnd >= 0 && idleSeconds > 0) ? (cpuEnd - cpuStart) * 60.0 / idleSeconds : -1;
    std::printf("first=%.6f idle_s=%.2f cpu_per_min=%.3f peak_mb=%.1f pss_mb=%.1f uss_mb=%.1f idle_gaps=%d "
                "idle_longest_ms=%.1f loaded_s=%.2f loaded_gaps=%d loaded_longest_ms=%.1f\n",
                first, idleSeconds, cpuPerMinute, peak, pss, uss, idle.gaps, idle.longestMs(),
                frames > idleFrames ? static_cast<double>(frames - idleFrames) / kRate : 0.0, loaded.gaps,
                loaded.longestMs());
    return 0;
}
