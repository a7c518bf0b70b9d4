// SPDX-License-Identifier: GPL-3.0-or-later
// Decoded sound waiting to be played: interleaved stereo float frames from
// one producer (the stream's decode thread) to one consumer (the device's
// audio callback). Lock-free and allocation-free after construction, so the
// real-time side never blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace koriva::audio {

class PcmRing {
public:
    static constexpr std::size_t kChannels = 2;

    // capacity_frames is rounded up to a power of two.
    explicit PcmRing(std::size_t capacity_frames)
    {
        std::size_t cap = 1;
        while (cap < capacity_frames)
            cap <<= 1;
        mask_ = cap - 1;
        samples_.assign(cap * kChannels, 0.0f);
    }

    [[nodiscard]] std::size_t capacity() const { return mask_ + 1; }

    // Producer only. Returns the frames written.
    std::size_t write(const float* frames, std::size_t count)
    {
        const std::size_t w = write_pos_.load(std::memory_order_relaxed);
        const std::size_t r = read_pos_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, capacity() - (w - r));
        copy_in(w, frames, n);
        write_pos_.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer only. Returns the frames read.
    std::size_t read(float* frames, std::size_t count)
    {
        const std::size_t r = read_pos_.load(std::memory_order_relaxed);
        const std::size_t w = write_pos_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, w - r);
        copy_out(r, frames, n);
        read_pos_.store(r + n, std::memory_order_release);
        return n;
    }

    // Consumer only: drops up to `count` frames unplayed; returns the count.
    std::size_t discard(std::size_t count)
    {
        const std::size_t r = read_pos_.load(std::memory_order_relaxed);
        const std::size_t w = write_pos_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, w - r);
        read_pos_.store(r + n, std::memory_order_release);
        return n;
    }

    // Any thread: frames ever written, and ever read (snapshots).
    [[nodiscard]] std::size_t write_count() const { return write_pos_.load(std::memory_order_acquire); }
    [[nodiscard]] std::size_t read_count() const { return read_pos_.load(std::memory_order_acquire); }

    // Any thread: frames waiting (a snapshot).
    [[nodiscard]] std::size_t readable() const
    {
        return write_pos_.load(std::memory_order_acquire) - read_pos_.load(std::memory_order_acquire);
    }

private:
    void copy_in(std::size_t pos, const float* src, std::size_t n)
    {
        const std::size_t start = pos & mask_;
        const std::size_t first = std::min(n, capacity() - start);
        std::memcpy(&samples_[start * kChannels], src, first * kChannels * sizeof(float));
        std::memcpy(samples_.data(), src + first * kChannels, (n - first) * kChannels * sizeof(float));
    }
    void copy_out(std::size_t pos, float* dst, std::size_t n) const
    {
        const std::size_t start = pos & mask_;
        const std::size_t first = std::min(n, capacity() - start);
        std::memcpy(dst, &samples_[start * kChannels], first * kChannels * sizeof(float));
        std::memcpy(dst + first * kChannels, samples_.data(), (n - first) * kChannels * sizeof(float));
    }

    std::size_t mask_ = 0;        // immutable
    std::vector<float> samples_;  // slots: written by producer, read by consumer, handed over by the positions
    std::atomic<std::size_t> write_pos_{0};  // written by the producer
    std::atomic<std::size_t> read_pos_{0};   // written by the consumer
};

}  // namespace koriva::audio
