// SPDX-License-Identifier: GPL-3.0-or-later
// Listens to one null sink's monitor for as long as it runs and reports, as
// they happen, what a listener of the rig's continuous tones (440 Hz left,
// 880 Hz right) would hear go wrong:
//
//   ready                      parec runs and what the sink held is drained
//   sound EPOCH                the first audible frame
//   silence START END          a silent stretch over 20 ms (both channels
//                              below 0.01), wall-clock epoch seconds
//   jump EPOCH CHANNEL DEV     a place where the tone does not continue: a
//                              piece lost or heard twice, or a click
//   end EPOCH QUIET_MS         on SIGTERM/SIGINT: the time of the last frame
//                              read and the silence still going on then (0
//                              while sound plays)
//
// Jumps use the continuing-sine test: a sine of frequency f obeys
// x[n] = 2 cos(2 pi f / 44100) x[n-1] - x[n-2], and the deviation from it,
// relative to the channel's peak over the last second, stays near 0.001
// for MP3 playback of a steady tone; above 0.02 counts. Frames flagged less
// than 10 ms apart are one place. A place within 20 ms of a silent stretch
// belongs to that silence (the edges of a silence always break the sine,
// and a decoder starting again may ramp in) and is not reported as a jump.
//
// Frame times: the null sink runs in real time, so frame n was played at
// T0 + n / 44100. Blocks reach this program late when it is kept from
// running, never early, so T0 is the earliest of (moment a block was read
// - frames up to its end / 44100) seen so far.
//
//   tone_watch DEVICE [LEFT_HZ RIGHT_HZ]      (default 440 880, the /mp3 tones)
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr float kAudible = 0.01f;
constexpr std::int64_t kGapFrames = kRate * 20 / 1000;
constexpr std::int64_t kPlaceJoin = kRate * 10 / 1000;
constexpr std::int64_t kPeakBlock = kRate / 20;
constexpr std::size_t kPeakBlocks = 20;
constexpr double kJumpThreshold = 0.02;

// Written by the signal handler, read by the main loop.
std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

double epochNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Stretch {
    std::int64_t start;
    std::int64_t end;  // one past the last quiet frame
};

struct Place {
    std::int64_t first;
    std::int64_t last;
    int channel;
    double deviation;
};

class Watch {
public:
    explicit Watch(const std::array<double, 2>& toneHz)
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
            coefficient_[ch] = 2.0 * std::cos(2.0 * M_PI * toneHz[ch] / kRate);
    }

    // Frames of one block read at wall-clock time `arrived`.
    void block(const float* samples, std::size_t frames, double arrived)
    {
        const std::int64_t blockEnd = frame_ + static_cast<std::int64_t>(frames);
        origin_ = std::min(origin_, arrived - static_cast<double>(blockEnd) / kRate);
        for (std::size_t i = 0; i < frames; ++i)
            one(samples[2 * i], samples[2 * i + 1]);
    }

    // What was still going on at the last frame read (under load that may
    // be well before the moment the watch was told to end).
    void finish()
    {
        const std::int64_t quiet = inQuiet_ ? frame_ - quietStart_ : 0;
        if (quiet > kGapFrames)
            silences_.push_back({quietStart_, frame_});
        flushPlaces(true);
        if (quiet > kGapFrames)
            std::printf("silence %.3f %.3f\n", epochOf(quietStart_), epochOf(frame_));
        std::printf("end %.3f %.1f\n", epochOf(frame_),
                    quiet > kGapFrames ? static_cast<double>(quiet) * 1000.0 / kRate : 0.0);
        std::fflush(stdout);
    }

private:
    [[nodiscard]] double epochOf(std::int64_t frame) const { return origin_ + static_cast<double>(frame) / kRate; }

    void one(float left, float right)
    {
        const std::array<float, 2> x{left, right};
        const bool quiet = std::fabs(left) < kAudible && std::fabs(right) < kAudible;
        if (quiet) {
            if (!inQuiet_) {
                inQuiet_ = true;
                quietStart_ = frame_;
            }
        } else {
            if (inQuiet_ && frame_ - quietStart_ > kGapFrames) {
                silences_.push_back({quietStart_, frame_});
                std::printf("silence %.3f %.3f\n", epochOf(quietStart_), epochOf(frame_));
                std::fflush(stdout);
            }
            inQuiet_ = false;
            quietStart_ = frame_ + 1;
            if (!heard_) {
                heard_ = true;
                std::printf("sound %.3f\n", epochOf(frame_));
                std::fflush(stdout);
            }
        }
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double peak = peak_[ch];
            if (frame_ >= 2 && peak > 0.02) {
                const double deviation =
                    std::fabs(x[ch] - coefficient_[ch] * previous_[ch][0] + previous_[ch][1]) / peak;
                if (deviation > kJumpThreshold)
                    flag(static_cast<int>(ch), deviation);
            }
            previous_[ch][1] = previous_[ch][0];
            previous_[ch][0] = x[ch];
            blockPeak_[ch] = std::max(blockPeak_[ch], static_cast<double>(std::fabs(x[ch])));
        }
        if (++blockFrames_ == kPeakBlock)
            endPeakBlock();
        ++frame_;
        if ((frame_ & 1023) == 0)
            flushPlaces(false);
    }

    void flag(int channel, double deviation)
    {
        if (!places_.empty() && frame_ - places_.back().last <= kPlaceJoin) {
            Place& place = places_.back();
            place.last = frame_;
            if (deviation > place.deviation) {
                place.deviation = deviation;
                place.channel = channel;
            }
            return;
        }
        places_.push_back({frame_, frame_, channel, deviation});
    }

    // The peak of each channel over the last second of sound.
    void endPeakBlock()
    {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            if (blockPeak_[ch] > kAudible) {
                recentPeaks_[ch].push_back(blockPeak_[ch]);
                if (recentPeaks_[ch].size() > kPeakBlocks)
                    recentPeaks_[ch].pop_front();
                double peak = 0;
                for (double p : recentPeaks_[ch])
                    peak = std::max(peak, p);
                peak_[ch] = peak;
            }
            blockPeak_[ch] = 0;
        }
        blockFrames_ = 0;
    }

    [[nodiscard]] bool nearSilence(const Place& place) const
    {
        const std::int64_t from = place.first - kGapFrames, to = place.last + kGapFrames;
        for (const Stretch& s : silences_)
            if (s.start <= to && s.end >= from)
                return true;
        // A silence still going on that is already long enough to count.
        return inQuiet_ && frame_ - quietStart_ > kGapFrames && quietStart_ <= to;
    }

    // A place is settled once any silence beside it would have shown.
    void flushPlaces(bool all)
    {
        while (!places_.empty() && (all || frame_ - places_.front().last > 3 * kGapFrames)) {
            const Place& place = places_.front();
            if (!nearSilence(place)) {
                std::printf("jump %.3f %s %.3f\n", epochOf(place.first), place.channel == 0 ? "L" : "R",
                            place.deviation);
                std::fflush(stdout);
            }
            places_.pop_front();
        }
        while (silences_.size() > 8)
            silences_.pop_front();
    }

    std::array<double, 2> coefficient_{};
    std::array<std::array<double, 2>, 2> previous_{};
    std::array<double, 2> peak_{};
    std::array<double, 2> blockPeak_{};
    std::array<std::deque<double>, 2> recentPeaks_;
    std::int64_t blockFrames_ = 0;
    std::int64_t frame_ = 0;
    double origin_ = std::numeric_limits<double>::max();
    bool inQuiet_ = false;
    bool heard_ = false;
    std::int64_t quietStart_ = 0;
    std::deque<Stretch> silences_;
    std::deque<Place> places_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s DEVICE [LEFT_HZ RIGHT_HZ]\n", argv[0]);
        return 2;
    }
    const std::array<double, 2> toneHz =
        argc == 4 ? std::array<double, 2>{std::atof(argv[2]), std::atof(argv[3])} : std::array<double, 2>{440, 880};
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const std::string command = std::string("exec 2>/dev/null; exec parec --device=") + argv[1] +
                                " --raw --format=float32le --rate=44100 --channels=2 --latency-msec=50";
    std::FILE* parec = popen(command.c_str(), "r");
    if (parec == nullptr)
        return 1;
    const int fd = fileno(parec);
    std::vector<char> bytes(8 * 1024);
    std::size_t held = 0;
    Watch watch(toneHz);
    const double drainUntil = epochNow() + 0.3;
    bool ready = false;
    while (!stopRequested) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t got = read(fd, bytes.data() + held, bytes.size() - held);
        if (got <= 0)
            break;
        held += static_cast<std::size_t>(got);
        const std::size_t frames = held / 8;
        const double arrived = epochNow();
        if (!ready) {
            // What the sink held before the player started is not the player's.
            if (arrived >= drainUntil) {
                ready = true;
                std::printf("ready\n");
                std::fflush(stdout);
            }
        } else {
            std::vector<float> samples(frames * 2);
            std::memcpy(samples.data(), bytes.data(), frames * 8);
            watch.block(samples.data(), frames, arrived);
        }
        std::memmove(bytes.data(), bytes.data() + frames * 8, held - frames * 8);
        held -= frames * 8;
    }
    watch.finish();
    pclose(parec);
    return 0;
}
