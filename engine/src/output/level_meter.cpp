// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/level_meter.h"

#include <algorithm>
#include <cmath>

namespace koriva::audio {
namespace {

std::uint32_t to_level(float peak)
{
    const float scaled = std::min(peak, 1.0f) * static_cast<float>(LevelMeter::kFullScale);
    return static_cast<std::uint32_t>(std::lround(scaled));
}

}  // namespace

bool LevelMeter::measure(float left, float right)
{
    block_peak_[0] = std::max(block_peak_[0], std::fabs(left));
    block_peak_[1] = std::max(block_peak_[1], std::fabs(right));
    if (++frames_in_block_ < block_frames_)
        return false;
    finish_block();
    return true;
}

bool LevelMeter::measure(const float* frames, std::size_t count, float gain)
{
    // A meter without a block size finishes a block with every frame, as
    // the frame by frame measure does.
    const std::size_t block = std::max<std::size_t>(block_frames_, 1);
    bool finished = false;
    while (count > 0) {
        const std::size_t n = std::min(count, block - frames_in_block_);
        // The peak of the samples, then scaled: the same as the peak of the
        // scaled samples, since rounding keeps the order of what it scales.
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            left = std::max(left, std::fabs(frames[i * 2]));
            right = std::max(right, std::fabs(frames[i * 2 + 1]));
        }
        block_peak_[0] = std::max(block_peak_[0], left * gain);
        block_peak_[1] = std::max(block_peak_[1], right * gain);
        frames += n * 2;
        count -= n;
        frames_in_block_ += n;
        if (frames_in_block_ == block) {
            finish_block();
            finished = true;
        }
    }
    return finished;
}

void LevelMeter::finish_block()
{
    history_[history_next_] = block_peak_;
    history_next_ = (history_next_ + 1) % history_.size();
    block_peak_ = {0.0f, 0.0f};
    frames_in_block_ = 0;
}

void LevelMeter::reset()
{
    history_ = {};
    block_peak_ = {0.0f, 0.0f};
    frames_in_block_ = 0;
}

std::uint32_t LevelMeter::level() const
{
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    for (const auto& block : history_) {
        peak_left = std::max(peak_left, block[0]);
        peak_right = std::max(peak_right, block[1]);
    }
    return to_level(peak_left) | (to_level(peak_right) << 16);
}

}  // namespace koriva::audio
