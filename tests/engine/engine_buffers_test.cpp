// SPDX-License-Identifier: GPL-3.0-or-later
// The two rings between the engine's threads: the download buffer (network
// -> decoder) and the decoded-sound ring (decoder -> audio callback).
#include "buffer/byte_ring.h"
#include "buffer/pcm_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace koriva::audio {
namespace {

// Single-threaded tests of the byte ring come first, then ones with a second thread. In this one,
// writes of up to 7 bytes against reads of up to 4 fill the ring of 10, so 25 bytes have to pass
// its end more than once.
TEST(ByteRing, KeepsOrderAcrossTheWrapAndStopsAtCapacity)
{
    ByteRing ring;
    ring.set_capacity(10);
    std::atomic<bool> stop{false};
    std::vector<std::uint8_t> in(25);
    std::iota(in.begin(), in.end(), 0);
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    while (out.size() < in.size()) {
        // A write may take only part. On the third pass 6 bytes are held, so 4 of the 7 offered
        // fit and sent goes from 14 to 18.
        sent += ring.write_some(in.data() + sent, std::min<std::size_t>(7, in.size() - sent));
        EXPECT_LE(ring.held(), 10u);
        std::uint8_t buf[4];
        // Can't block: the write just before leaves at least one byte held until all 25 are out.
        const std::size_t n = ring.read_blocking(buf, sizeof buf, stop);
        out.insert(out.end(), buf, buf + n);
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(ring.capacity(), 10u);
}

TEST(ByteRing, ReaderSeesTheEndAfterTheLastByte)
{
    ByteRing ring;
    ring.set_capacity(8);
    std::atomic<bool> stop{false};
    const std::uint8_t data[3] = {1, 2, 3};
    ring.write_some(data, 3);
    // Without the close, the second read would wait forever on an empty ring.
    ring.close();
    std::uint8_t buf[8];
    EXPECT_EQ(ring.read_blocking(buf, sizeof buf, stop), 3u);
    EXPECT_EQ(ring.read_blocking(buf, sizeof buf, stop), 0u);
}

TEST(ByteRing, WakeReleasesABlockedReaderAtOnce)
{
    ByteRing ring;
    ring.set_capacity(8);
    std::atomic<bool> stop{false};
    // No read into 8 bytes can return 99, so a 0 later must come from the reader.
    std::size_t got = 99;
    std::thread reader([&] {
        std::uint8_t buf[8];
        got = ring.read_blocking(buf, sizeof buf, stop);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    // Set before the wake, so that the woken reader finds it true and doesn't wait again.
    stop = true;
    ring.wake();
    reader.join();
    EXPECT_EQ(got, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// One producer and one consumer on their own threads, as the decode thread
// and the audio callback use it: every frame arrives once, in order.
TEST(PcmRing, HandsEveryFrameOverInOrderBetweenTwoThreads)
{
    PcmRing ring(256);
    // Below 2^24, so each frame number is exact as a float and can be compared with ==.
    constexpr std::size_t kFrames = 50000;
    std::thread producer([&] {
        std::vector<float> chunk;
        std::size_t next = 0;
        while (next < kFrames) {
            const std::size_t n = std::min<std::size_t>(97, kFrames - next);
            chunk.resize(n * 2);
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i * 2] = static_cast<float>(next + i);
                // The right side is the left negated, which shows up swapped channels or a shift
                // by one sample.
                chunk[i * 2 + 1] = -static_cast<float>(next + i);
            }
            std::size_t done = 0;
            // A full ring may take fewer frames or none, so the rest is offered again.
            while (done < n)
                done += ring.write(chunk.data() + done * 2, n - done);
            next += n;
        }
    });
    std::size_t expected = 0;
    // Checked after the join, since leaving the test with the producer still joinable would end
    // the process.
    bool inOrder = true;
    std::vector<float> buf(2 * 61);
    while (expected < kFrames) {
        const std::size_t n = ring.read(buf.data(), 61);
        for (std::size_t i = 0; i < n; ++i) {
            inOrder = inOrder && buf[i * 2] == static_cast<float>(expected) &&
                      buf[i * 2 + 1] == -static_cast<float>(expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.readable(), 0u);
}

}  // namespace
}  // namespace koriva::audio
