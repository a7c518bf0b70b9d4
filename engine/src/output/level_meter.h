// SPDX-License-Identifier: GPL-3.0-or-later
// The level a stream is heard at, as BASS_ChannelGetLevel reports it: the
// peak of each side over the last 20 ms of what the device took, after the
// volume. It is measured in blocks of 5 ms; a block counts once it is
// finished, and only the last four finished blocks count, so a peak drops out
// 20 ms after the block it came in. Peaks above full scale count as full
// scale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace koriva::audio {

class LevelMeter {
public:
    static constexpr std::size_t kHistoryBlocks = 4;
    // Full scale, as a side's level.
    static constexpr std::uint32_t kFullScale = 32768;

    LevelMeter() = default;
    explicit LevelMeter(std::size_t block_frames) : block_frames_(block_frames) {}
    // Blocks of 5 ms at `rate` Hz.
    static LevelMeter for_rate(int rate) { return LevelMeter(static_cast<std::size_t>(rate / 200)); }

    // Measures one frame. True when it finished a block, and with it changed
    // what level() gives.
    bool measure(float left, float right);
    // Measures `count` interleaved stereo frames, each sample times `gain`
    // (0 or more), as that many calls of the one above would. True when it
    // finished a block.
    bool measure(const float* frames, std::size_t count, float gain);
    // Forgets every block: a stream that starts playing starts afresh.
    void reset();
    // Each side's peak over the finished blocks kept, 0 to kFullScale: the
    // left side in the low 16 bits, the right side in the high 16 bits.
    [[nodiscard]] std::uint32_t level() const;

private:
    void finish_block();

    std::size_t block_frames_ = 0;                                // frames per block
    std::array<float, 2> block_peak_{};                           // of the block being measured
    std::size_t frames_in_block_ = 0;                             // frames measured in that block
    std::array<std::array<float, 2>, kHistoryBlocks> history_{};  // the last finished blocks
    std::size_t history_next_ = 0;                                // where the next finished block goes
};

}  // namespace koriva::audio
