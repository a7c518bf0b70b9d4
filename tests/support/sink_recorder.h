// SPDX-License-Identifier: GPL-3.0-or-later
// Hears what the program played: records the rig's null sink monitor with
// parec (44100 Hz, stereo, 32-bit float) and offers the measurements tests
// make on it (level, tone strength, first sound, gaps).
//
// Thread "sink-recorder" (one per recording program, between start() and
// stop()): reads its output into its recording. Everything it shares with
// the test thread is behind `mutex_`.
#pragma once

#include "child_process.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace koriva::test {

// Recorded sound: interleaved left/right samples and the time frame 0 was
// played (seconds since start()). The sink's clock runs steadily, so frame f
// was played at origin + f / kRate. A block can only arrive after its last
// frame was played, and it arrives late when the recorder is starved on a
// busy machine, so the origin is the earliest that every block's arrival
// allows.
struct Recording {
    static constexpr int kRate = 44100;

    std::vector<float> samples;  // L R L R ...
    double origin = 0;
    // The same sink heard at the same time by a second recorder of its own
    // path to the server, where there is one (under PipeWire): there a
    // recorder now and then misses a cycle of the server's graph and loses
    // a few milliseconds of what the sink played, which a second recorder
    // then still has (both seen, with paplay playing as much as with us).
    std::shared_ptr<const Recording> witness;

    [[nodiscard]] std::size_t frames() const { return samples.size() / 2; }
    [[nodiscard]] float left(std::size_t frame) const { return samples[2 * frame]; }
    [[nodiscard]] float right(std::size_t frame) const { return samples[2 * frame + 1]; }
    // Takes a block of frames that arrived at `arrival` seconds since start().
    void append(const float* interleaved, std::size_t frames, double arrival);
    // Seconds since start() at which this frame was played.
    [[nodiscard]] double timeOfFrame(std::size_t frame) const;
    // First frame played at or after `seconds` (frames() when none).
    [[nodiscard]] std::size_t frameAt(double seconds) const;
    // Seconds covered: time of the last frame (0 when empty).
    [[nodiscard]] double endTime() const;
};

struct StereoValue {
    double left = 0;
    double right = 0;
};

// Measurements over the frames played in [from, to) seconds since start();
// `to` < 0 means up to the end.
[[nodiscard]] StereoValue rms(const Recording& r, double from = 0, double to = -1);
[[nodiscard]] StereoValue peak(const Recording& r, double from = 0, double to = -1);
// Amplitude of the sine at `hz` in each channel (Hann-windowed Goertzel,
// scaled so that a pure sine of amplitude A measures about A).
[[nodiscard]] StereoValue toneAmplitude(const Recording& r, double hz, double from = 0, double to = -1);
// Time (seconds since start()) of the first frame at or after `from` whose
// left or right sample exceeds `threshold` in magnitude.
[[nodiscard]] std::optional<double> firstAudible(const Recording& r, float threshold = 0.01f, double from = 0);

struct Gap {
    double start = 0;   // seconds since start()
    double length = 0;  // seconds
};
// Stretches in [from, to) longer than minMs where both channels stay at or
// below `threshold`.
[[nodiscard]] std::vector<Gap> silentGaps(const Recording& r, double minMs, float threshold = 0.01f, double from = 0,
                                          double to = -1);

struct SineBreak {
    double deviation = 0;  // relative to the tone's peak; about 0.001 for a steady MP3 tone
    double at = 0;         // seconds since start()
};
// A continuing sine obeys x[n] = 2 cos(2 pi f / rate) x[n-1] - x[n-2]: the
// largest departure from that over [from, to), in either channel (the left
// at `leftHz`, the right at `rightHz`), relative to the channel's peak there.
// A piece of the tone lost or played twice shows as a large one. With a
// witness, a break counts only as far as the witness heard it too.
[[nodiscard]] SineBreak largestSineBreak(const Recording& r, double leftHz, double rightHz, double from = 0,
                                         double to = -1);

class SinkRecorder {
public:
    // Records the monitor of the sink the test plays into: $KORIVA_RIG_SINK
    // (the run's own sink under CTest), else the rig's "null".
    SinkRecorder();
    // Records `source` (a PulseAudio source such as "null.monitor") on the
    // server named by PULSE_SERVER.
    explicit SinkRecorder(std::string source);
    ~SinkRecorder();

    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Starts parec and returns once its first samples arrived (throws
    // std::runtime_error when none came within 5 s). Time 0 of the
    // recording is the moment start() was called.
    void start();
    // Ends parec; the recording stays readable.
    void stop();

    // Seconds since start().
    [[nodiscard]] double now() const;
    // A copy of everything recorded so far.
    [[nodiscard]] Recording recording() const;
    // Waits until the recording covers `seconds` since start() (or 10 s past
    // that passed); returns the copy.
    Recording recordUntil(double seconds);

private:
    // One recording program and what it recorded.
    struct Ear {
        std::unique_ptr<ChildProcess> process;
        std::thread reader;
        Recording recording;        // guarded by mutex_; appended by the reader thread
        std::vector<char> partial;  // reader thread only: bytes of an unfinished frame
    };
    void listen(Ear& ear, const std::vector<std::string>& argv);
    void readLoop(Ear& ear, int fd);

    std::string source_;
    std::chrono::steady_clock::time_point startedAt_;

    mutable std::mutex mutex_;
    Ear ear_;
    std::optional<Ear> witness_;  // under PipeWire: pw-record beside parec
};

}  // namespace koriva::test
