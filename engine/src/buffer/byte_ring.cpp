// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace koriva::audio {

// Bytes still held are forgotten along with the old storage, while `closed_` keeps its value.
void ByteRing::set_capacity(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    buffer_.assign(bytes, 0);
    read_pos_ = 0;
    held_ = 0;
}

std::size_t ByteRing::write_some(const std::uint8_t* data, std::size_t size)
{
    std::size_t written = 0;
    {
        std::lock_guard lock(mutex_);
        const std::size_t cap = buffer_.size();
        // Until a capacity is set nothing can be stored, and the modulo below would divide by
        // zero.
        if (cap == 0)
            return 0;
        written = std::min(size, cap - held_);
        // The write position is derived, not stored. With cap 8, read_pos_ 6 and held_ 1 it is 7,
        // so 3 bytes go in as one at index 7, then two from index 0.
        std::size_t pos = (read_pos_ + held_) % cap;
        std::size_t left = written;
        while (left > 0) {
            const std::size_t run = std::min(left, cap - pos);
            std::memcpy(buffer_.data() + pos, data, run);
            data += run;
            left -= run;
            pos = (pos + run) % cap;
        }
        held_ += written;
    }
    if (written > 0)
        data_ready_.notify_all();
    return written;
}

void ByteRing::close()
{
    {
        // Setting the flag under the mutex keeps a reader from missing it between its check and
        // its sleep.
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    data_ready_.notify_all();
}

void ByteRing::wait_for_space(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // Nothing is returned, so after a timeout the caller learns from write_some's count whether
    // space came free.
    space_ready_.wait_for(lock, limit, [this] { return held_ < buffer_.size(); });
}

std::size_t ByteRing::clear()
{
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        dropped = held_;
        read_pos_ = 0;
        held_ = 0;
    }
    space_ready_.notify_all();
    return dropped;
}

void ByteRing::wait_for_data(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    data_ready_.wait_for(lock, limit, [this] { return held_ > 0 || closed_; });
}

std::size_t ByteRing::read_blocking(std::uint8_t* out, std::size_t size, const std::atomic<bool>& stop)
{
    std::size_t taken = 0;
    {
        std::unique_lock lock(mutex_);
        // `stop` is not guarded by the mutex and is looked at again only on a wake-up, so set it
        // first, then call wake().
        data_ready_.wait(lock, [&] { return held_ > 0 || closed_ || stop.load(); });
        // Stopping wins over bytes still held; they stay in the ring uncounted.
        if (stop.load())
            return 0;
        const std::size_t cap = buffer_.size();
        taken = std::min(size, held_);
        std::size_t left = taken;
        // When closed and empty, `taken` is 0 and the loop is skipped, so a zero `cap` never
        // reaches the modulo.
        while (left > 0) {
            const std::size_t run = std::min(left, cap - read_pos_);
            std::memcpy(out, buffer_.data() + read_pos_, run);
            out += run;
            left -= run;
            read_pos_ = (read_pos_ + run) % cap;
        }
        held_ -= taken;
    }
    if (taken > 0)
        space_ready_.notify_all();
    return taken;
}

void ByteRing::wake()
{
    {
        std::lock_guard lock(mutex_);
    }  // a waiter between its check and its sleep sees the flag
    data_ready_.notify_all();
    space_ready_.notify_all();
}

std::size_t ByteRing::capacity() const
{
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

// The count may be outdated once the lock is released.
std::size_t ByteRing::held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

bool ByteRing::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace koriva::audio
