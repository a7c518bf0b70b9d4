// SPDX-License-Identifier: GPL-3.0-or-later
// The download buffer: bytes of audio (metadata already cut out) between the
// network thread, which writes, and the decode thread, which reads. Neither
// side is real-time, so a mutex and a condition variable keep it simple.
// Any thread may ask how much it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace koriva::audio {

class ByteRing {
public:
    // Sets the capacity; called once by the network thread before the first write.
    void set_capacity(std::size_t bytes);

    // Network thread: copies as much as fits, returns the count.
    std::size_t write_some(const std::uint8_t* data, std::size_t size);
    // Network thread: no more bytes will come.
    void close();
    // Network thread: waits until there is free space, `wake()` or `limit`.
    void wait_for_space(std::chrono::milliseconds limit);
    // Network thread: drops every byte held unread; returns their count.
    std::size_t clear();

    // Decode thread: waits for bytes; returns 0 only when closed and empty,
    // or when `stop` is set (check it after wake()).
    std::size_t read_blocking(std::uint8_t* out, std::size_t size, const std::atomic<bool>& stop);

    // Decode thread: waits until there are bytes, the ring is closed, `wake()`
    // or `limit`.
    void wait_for_data(std::chrono::milliseconds limit);

    // Any thread: wakes every waiter (used on abort).
    void wake();

    [[nodiscard]] std::size_t capacity() const;
    [[nodiscard]] std::size_t held() const;
    [[nodiscard]] bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable data_ready_;   // waited on by the reader
    std::condition_variable space_ready_;  // waited on by the writer
    std::vector<std::uint8_t> buffer_;     // protected by mutex_
    std::size_t read_pos_ = 0;             // protected by mutex_
    std::size_t held_ = 0;                 // protected by mutex_
    bool closed_ = false;                  // protected by mutex_
};

}  // namespace koriva::audio
