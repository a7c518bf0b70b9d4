// SPDX-License-Identifier: GPL-3.0-or-later
#include "sink_recorder.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace koriva::test {
namespace {

// Runs one or two recording programs on a sink's monitor and measures the sound they deliver.
// start() launches a child process and a reader thread per program; readLoop() cuts the byte
// stream into whole frames and appends them under mutex_, together with the time they arrived.
// recording() and recordUntil() hand out copies, so the measuring functions work on data no thread
// is changing. Those functions take times in seconds since start(), turn them into frame indices
// through the recording's origin, and treat an empty range as silence or no result.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

struct FrameRange {
    std::size_t begin;
    std::size_t end;
};

// Half-open frame range for a time window. A window that ends before it begins becomes empty, so
// end - begin can't wrap around in the callers.
FrameRange rangeOf(const Recording& r, double from, double to)
{
    const std::size_t begin = r.frameAt(from);
    const std::size_t end = to < 0 ? r.frames() : r.frameAt(to);
    return {begin, std::max(begin, end)};
}

// A tone in just one channel makes the frame audible; a sample exactly at the threshold still
// counts as silent.
bool silentFrame(const Recording& r, std::size_t i, float threshold)
{
    return std::fabs(r.left(i)) <= threshold && std::fabs(r.right(i)) <= threshold;
}

}  // namespace

void Recording::append(const float* interleaved, std::size_t count, double arrival)
{
    // With nothing recorded yet, frames() - 1 below would wrap around.
    if (count == 0) {
        return;
    }
    const bool first = samples.empty();
    samples.insert(samples.end(), interleaved, interleaved + 2 * count);
    const double lastFrameAt = static_cast<double>(frames() - 1) / kRate;
    // Keeps the earliest origin seen. If 441 frames arrive at 0.030 s, frame 0 is put at 0.030 -
    // 440/44100 = 0.0200 s; if 441 more arrive at 0.035 s, the origin drops to 0.035 - 881/44100 =
    // 0.0150 s. Such a drop also moves the times of frames already recorded, so times taken from
    // an earlier copy may differ slightly.
    origin = first ? arrival - lastFrameAt : std::min(origin, arrival - lastFrameAt);
}

double Recording::timeOfFrame(std::size_t frame) const
{
    return origin + static_cast<double>(frame) / kRate;
}

std::size_t Recording::frameAt(double seconds) const
{
    // The small allowance absorbs rounding, so that a time from timeOfFrame() leads back to the
    // same frame instead of being rounded up to the next.
    const double f = std::ceil((seconds - origin) * kRate - 1e-9);
    if (f <= 0) {
        return 0;
    }
    return std::min(frames(), static_cast<std::size_t>(f));
}

double Recording::endTime() const
{
    return frames() == 0 ? 0.0 : timeOfFrame(frames() - 1);
}

StereoValue rms(const Recording& r, double from, double to)
{
    const auto [begin, end] = rangeOf(r, from, to);
    if (begin == end) {
        return {};
    }
    double l = 0;
    double rr = 0;
    for (std::size_t i = begin; i < end; ++i) {
        l += double(r.left(i)) * r.left(i);
        rr += double(r.right(i)) * r.right(i);
    }
    const auto n = static_cast<double>(end - begin);
    return {std::sqrt(l / n), std::sqrt(rr / n)};
}

StereoValue peak(const Recording& r, double from, double to)
{
    const auto [begin, end] = rangeOf(r, from, to);
    StereoValue p;
    for (std::size_t i = begin; i < end; ++i) {
        p.left = std::max(p.left, double(std::fabs(r.left(i))));
        p.right = std::max(p.right, double(std::fabs(r.right(i))));
    }
    return p;
}

// Runs the Goertzel recurrence once over the range, for both channels together; l1, l2 and r1, r2
// hold the last two states. The Hann window fades the ends of the range, so a tone that doesn't
// fit a whole number of periods leaks less into other frequencies.
StereoValue toneAmplitude(const Recording& r, double hz, double from, double to)
{
    const auto [begin, end] = rangeOf(r, from, to);
    const std::size_t n = end - begin;
    // The window divides by n - 1, which would be zero for one frame and wrap around for none.
    if (n < 2) {
        return {};
    }
    const double w = 2.0 * std::numbers::pi * hz / Recording::kRate;
    const double coeff = 2.0 * std::cos(w);
    double l1 = 0, l2 = 0, r1 = 0, r2 = 0, windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += hann;
        const double l0 = hann * r.left(begin + i) + coeff * l1 - l2;
        l2 = l1;
        l1 = l0;
        const double r0 = hann * r.right(begin + i) + coeff * r1 - r2;
        r2 = r1;
        r1 = r0;
    }
    auto magnitude = [&](double s1, double s2) {
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        // A sine of amplitude A yields a magnitude near A * windowSum / 2, which this scaling
        // undoes. Rounding can push a tiny power below zero, hence the clamp before the root.
        return 2.0 * std::sqrt(std::max(0.0, power)) / windowSum;
    };
    return {magnitude(l1, l2), magnitude(r1, r2)};
}

std::optional<double> firstAudible(const Recording& r, float threshold, double from)
{
    for (std::size_t i = r.frameAt(from); i < r.frames(); ++i) {
        if (!silentFrame(r, i, threshold)) {
            return r.timeOfFrame(i);
        }
    }
    return std::nullopt;
}

std::vector<Gap> silentGaps(const Recording& r, double minMs, float threshold, double from, double to)
{
    const auto [begin, end] = rangeOf(r, from, to);
    // Rounded down to whole frames: 10 ms gives 441, so a run of 441 silent frames is not reported
    // and one of 442 is.
    const auto minFrames = static_cast<std::size_t>(minMs * Recording::kRate / 1000.0);
    std::vector<Gap> gaps;
    std::size_t runStart = begin;
    bool inRun = false;
    auto close = [&](std::size_t runEnd) {
        if (inRun && runEnd - runStart > minFrames) {
            gaps.push_back({r.timeOfFrame(runStart), static_cast<double>(runEnd - runStart) / Recording::kRate});
        }
        inRun = false;
    };
    for (std::size_t i = begin; i < end; ++i) {
        if (silentFrame(r, i, threshold)) {
            if (!inRun) {
                inRun = true;
                runStart = i;
            }
        } else {
            close(i);
        }
    }
    // A silence that lasts to the end of the range meets no audible frame to close it.
    close(end);
    return gaps;
}

namespace {

// How far apart two recorders may place one moment: each derives its
// frames' times from when its blocks arrived.
constexpr double kWitnessReach = 0.05;

// One channel checked against the sine recurrence. At 11025 Hz c is 0, so 0, 1, 0, -1 fits
// exactly; lose the third sample and 0, 1, -1 departs by 1. It keeps a reference, so the recording
// must outlive it, and deviation() needs a top above zero.
struct ToneChannel {
    const Recording& r;
    int channel;
    double c;  // 2 cos(2 pi f / rate)
    double top = 0;

    ToneChannel(const Recording& recording, int ch, double hz, std::size_t begin, std::size_t end)
        : r(recording), channel(ch), c(2 * std::cos(2 * std::numbers::pi * hz / Recording::kRate))
    {
        for (std::size_t i = begin; i < end; ++i) {
            top = std::max(top, std::fabs(x(i)));
        }
    }
    [[nodiscard]] double x(std::size_t i) const
    {
        return static_cast<double>(r.samples[2 * i + static_cast<std::size_t>(channel)]);
    }
    // Departure from the sine at frame i (>= 2), relative to the peak.
    [[nodiscard]] double deviation(std::size_t i) const { return std::fabs(x(i) - c * x(i - 1) + x(i - 2)) / top; }
    // The largest departure within kWitnessReach of `seconds`; nothing when
    // this recording does not cover that stretch.
    [[nodiscard]] std::optional<double> largestNear(double seconds) const
    {
        // deviation() looks back two frames, so the search can't begin before frame 2.
        const std::size_t first = std::max<std::size_t>(2, r.frameAt(seconds - kWitnessReach));
        const std::size_t last = r.frameAt(seconds + kWitnessReach);
        // frameAt() stops at frames(), so reaching it means the stretch runs past what was
        // recorded.
        if (top <= 0 || last >= r.frames() || first >= last) {
            return std::nullopt;
        }
        double largest = 0;
        for (std::size_t i = first; i < last; ++i) {
            largest = std::max(largest, deviation(i));
        }
        return largest;
    }
};

}  // namespace

SineBreak largestSineBreak(const Recording& r, double leftHz, double rightHz, double from, double to)
{
    const auto [begin, end] = rangeOf(r, from, to);
    SineBreak worst;
    // A departure needs a frame and the two before it, all inside the range.
    if (end < begin + 3) {
        return worst;
    }
    for (int channel = 0; channel < 2; ++channel) {
        const double hz = channel == 0 ? leftHz : rightHz;
        const ToneChannel heard(r, channel, hz, begin, end);
        // A silent channel has no peak to divide by.
        if (heard.top <= 0) {
            continue;
        }
        std::optional<ToneChannel> witness;
        if (r.witness) {
            // The witness has its own origin, so the same times fall on other frame indices.
            const auto [wBegin, wEnd] = rangeOf(*r.witness, from, to);
            witness.emplace(*r.witness, channel, hz, wBegin, wEnd);
        }
        for (std::size_t i = begin + 2; i < end; ++i) {
            double deviation = heard.deviation(i);
            // The witness can only lower a departure, so one that is no worse already is dropped
            // before the costly search around it.
            if (deviation <= worst.deviation) {
                continue;
            }
            if (witness) {
                // What the sink played broke only as far as both heard it.
                if (const std::optional<double> alsoHeard = witness->largestNear(r.timeOfFrame(i))) {
                    // A departure of 0.4 that the witness heard as 0.001 counts as 0.001; if both
                    // heard 0.4, it stays 0.4. Where the witness has no answer, the departure
                    // stands as heard.
                    deviation = std::min(deviation, *alsoHeard);
                }
            }
            if (deviation > worst.deviation) {
                worst = {deviation, r.timeOfFrame(i)};
            }
        }
    }
    return worst;
}

namespace {
std::string defaultMonitor()
{
    // An empty variable counts as unset; both give "null.monitor".
    const char* sink = std::getenv("KORIVA_RIG_SINK");
    return std::string(sink != nullptr && *sink != '\0' ? sink : "null") + ".monitor";
}
}  // namespace

SinkRecorder::SinkRecorder() : source_(defaultMonitor()) {}

SinkRecorder::SinkRecorder(std::string source) : source_(std::move(source)) {}

SinkRecorder::~SinkRecorder()
{
    // Destroying a thread that is still joinable would terminate the process.
    stop();
}

void SinkRecorder::start()
{
    // Ends the readers of an earlier run first, since they hold references to the ears that are
    // reset below.
    stop();
    {
        const std::lock_guard lock(mutex_);
        ear_.recording = {};
        witness_.reset();
    }
    // Set before any reader starts, because readers call now() without taking the lock.
    startedAt_ = std::chrono::steady_clock::now();
    // A short latency makes blocks arrive close to when they were played,
    // which is what the frame times are derived from.
    listen(ear_, {"parec", "--device=" + source_, "--raw", "--format=float32le", "--rate=44100", "--channels=2",
                  "--latency-msec=10", "--client-name=koriva-sink-recorder",
                  // PipeWire moves a recording of the default sink's monitor along
                  // with the default sink, unless told not to.
                  "--property=node.dont-reconnect=true"});
    const char* server = std::getenv("KORIVA_RIG_SOUND");
    const std::string monitor = ".monitor";
    if (server != nullptr && std::string_view(server) == "pipewire" && source_.size() > monitor.size() &&
        source_.ends_with(monitor)) {
        // PipeWire's own client: through neither pipewire-pulse nor parec.
        const std::string sink = source_.substr(0, source_.size() - monitor.size());
        {
            const std::lock_guard lock(mutex_);
            witness_.emplace();
        }
        listen(*witness_, {"pw-record", "--target", sink, "--latency", "10ms", "--rate", "44100", "--channels", "2",
                           "--format", "f32", "-P", "{ stream.capture.sink=true node.dont-reconnect=true }", "-"});
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard lock(mutex_);
            // Both programs must have delivered sound, so that a witness covers the recording from
            // early on.
            if (ear_.recording.frames() > 0 && (!witness_ || witness_->recording.frames() > 0)) {
                return;
            }
        }
        // A program that has exited will deliver nothing more, so there is no point in waiting out
        // the 5 s.
        if (!ear_.process->running() || (witness_ && !witness_->process->running())) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    throw std::runtime_error("parec recorded nothing from " + source_ + " (is the rig running and PULSE_SERVER set?)");
}

// The reader keeps a reference to the ear and uses the process's pipe, so both must stay in place
// until stop() has joined it.
void SinkRecorder::listen(Ear& ear, const std::vector<std::string>& argv)
{
    ear.partial.clear();
    ear.process = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Pipe, ChildProcess::Output::Inherit);
    ear.reader = std::thread([this, &ear, fd = ear.process->outputFd()] { readLoop(ear, fd); });
}

// Ends the process, then joins its reader, then releases the process whose pipe the reader was
// using. Calling it again does nothing, and the recordings are kept.
void SinkRecorder::stop()
{
    for (Ear* ear : {&ear_, witness_ ? &*witness_ : nullptr}) {
        if (ear == nullptr) {
            continue;
        }
        if (ear->process) {
            ear->process->stop(std::chrono::milliseconds(1000));
        }
        // The program has ended, so its pipe reaches end of file and the reader returns.
        if (ear->reader.joinable()) {
            ear->reader.join();
        }
        ear->process.reset();
    }
}

double SinkRecorder::now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
}

// Both recordings are copied under one lock, so they belong to the same moment. Copies of the
// result share the one witness.
Recording SinkRecorder::recording() const
{
    const std::lock_guard lock(mutex_);
    Recording copy = ear_.recording;
    if (witness_) {
        copy.witness = std::make_shared<const Recording>(witness_->recording);
    }
    return copy;
}

Recording SinkRecorder::recordUntil(double seconds)
{
    // Counted from start(), not from this call: for 3 s the wait ends at 13 s at the latest. What
    // is there is then returned without an error, so the result may be shorter than asked.
    const auto deadline = startedAt_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::duration<double>(seconds + 10.0));
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // Released on leaving this block, also by the break, because recording() locks the
            // same mutex again.
            const std::lock_guard lock(mutex_);
            if (ear_.recording.endTime() >= seconds && (!witness_ || witness_->recording.endTime() >= seconds)) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return recording();
}

void SinkRecorder::readLoop(Ear& ear, int fd)
{
    pthread_setname_np(pthread_self(), "sink-recorder");
    std::vector<char> buffer(16384);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // Taken before any wait for the lock, since a later arrival time would place the frames
        // too late.
        const double arrival = now();
        ear.partial.insert(ear.partial.end(), buffer.begin(), buffer.begin() + n);
        // A read may end inside a frame: of 20 bytes, 16 make two frames and 4 wait in partial for
        // the next read. Without this, the channels would slip out of step.
        const std::size_t whole = ear.partial.size() / kFrameBytes;
        if (whole == 0) {
            continue;
        }
        std::vector<float> samples(whole * 2);
        std::memcpy(samples.data(), ear.partial.data(), whole * kFrameBytes);
        ear.partial.erase(ear.partial.begin(), ear.partial.begin() + static_cast<std::ptrdiff_t>(whole * kFrameBytes));
        const std::lock_guard lock(mutex_);
        ear.recording.append(samples.data(), whole, arrival);
    }
}

}  // namespace koriva::test
