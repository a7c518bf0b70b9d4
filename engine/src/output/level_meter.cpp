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
    history_[history_next_] = block_peak_;
    history_next_ = (history_next_ + 1) % history_.size();
    block_peak_ = {0.0f, 0.0f};
    frames_in_block_ = 0;
    return true;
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
