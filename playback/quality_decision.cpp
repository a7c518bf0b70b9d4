// SPDX-License-Identifier: GPL-3.0-or-later
#include "quality_decision.h"

#include <algorithm>

namespace koriva::playback {

namespace {

constexpr int kMostRecoverScale = 8;

}  // namespace

void QualityDecision::chosen(std::uint32_t chosenKbps, std::uint32_t lighterKbps, QualityClock::time_point now)
{
    chosenKbps_ = chosenKbps;
    lighterKbps_ = lighterKbps;
    onLighter_ = false;
    tried_ = false;
    recoverScale_ = 1;
    lastDryPause_.reset();
    slowSince_.reset();
    // Counted from the start, as every run is: a line has to show itself.
    fastSince_ = now;
}

QualityMove QualityDecision::dryPause(QualityClock::time_point now)
{
    if (lighterKbps_ == 0)
        return QualityMove::kStay;
    if (onLighter_) {
        // Even the lighter stream ran dry: the line is far from carrying
        // the chosen one.
        fastSince_.reset();
        return QualityMove::kStay;
    }
    const bool twice = lastDryPause_ && now - *lastDryPause_ <= times_.dryWindow;
    lastDryPause_ = now;
    return twice ? move(true, now) : QualityMove::kStay;
}

QualityMove QualityDecision::lineRate(std::optional<std::uint32_t> bitsPerSecond, QualityClock::time_point now)
{
    if (lighterKbps_ == 0)
        return QualityMove::kStay;
    const std::uint64_t chosenBits = std::uint64_t{chosenKbps_} * 1000;
    if (!onLighter_) {
        // A full buffer is a line ahead of the stream.
        if (!bitsPerSecond || *bitsPerSecond >= chosenBits) {
            slowSince_.reset();
            return QualityMove::kStay;
        }
        if (!slowSince_)
            slowSince_ = now;
        return now - *slowSince_ >= times_.slowFor ? move(true, now) : QualityMove::kStay;
    }
    // On the lighter stream a full buffer shows the line ahead of the
    // lighter stream only; a second that shows 1.5 times the chosen one
    // carried, or a buffer kept full, keeps the run going.
    const bool fast = !bitsPerSecond || std::uint64_t{*bitsPerSecond} * 2 >= chosenBits * 3;
    if (!fast) {
        fastSince_.reset();
        return QualityMove::kStay;
    }
    if (!fastSince_)
        fastSince_ = now;
    return now - *fastSince_ >= times_.recoverFor * recoverScale_ ? move(false, now) : QualityMove::kStay;
}

QualityMove QualityDecision::move(bool toLighter, QualityClock::time_point now)
{
    onLighter_ = toLighter;
    // A line that could not keep the chosen stream after all is tried
    // less often: a try costs the line a second connection for a while.
    if (toLighter && tried_)
        recoverScale_ = std::min(recoverScale_ * 2, kMostRecoverScale);
    tried_ = !toLighter;
    lastDryPause_.reset();
    slowSince_.reset();
    fastSince_ = now;
    return toLighter ? QualityMove::kToLighter : QualityMove::kToChosen;
}

}  // namespace koriva::playback
