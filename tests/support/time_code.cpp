// SPDX-License-Identifier: GPL-3.0-or-later
#include "time_code.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace koriva::test {
namespace {

constexpr int kSeconds = 60;
constexpr double kLowestHz = 300;
// 93 ms windows tell neighbouring semitones apart down at 300 Hz (18 Hz).
constexpr double kWindow = 4096.0 / Recording::kRate;
constexpr double kStep = 0.05;
constexpr double kLeastAmplitude = 0.05;

// The second a window's tone names, or -1 where no tone stands out.
int secondHeard(const Recording& r, double from)
{
    int best = -1;
    double bestAmplitude = kLeastAmplitude;
    for (int n = 0; n < kSeconds; ++n) {
        const double hz = kLowestHz * std::pow(2.0, n / 12.0);
        const double amplitude = toneAmplitude(r, hz, from, from + kWindow).left;
        if (amplitude > bestAmplitude) {
            bestAmplitude = amplitude;
            best = n;
        }
    }
    return best;
}

}  // namespace

std::optional<double> timeCodeOffset(const Recording& r, double from, double to)
{
    std::vector<double> offsets;
    int previous = -1;
    for (double at = from; at + kWindow <= to; at += kStep) {
        const int second = secondHeard(r, at);
        if (previous >= 0 && second == (previous + 1) % kSeconds) {
            // The step lies between the two windows' middles.
            const double heard = at + kWindow / 2 - kStep / 2;
            offsets.push_back(std::fmod(heard - second + 10.0 * kSeconds, static_cast<double>(kSeconds)));
        }
        previous = second;
    }
    if (offsets.size() < 3)
        return std::nullopt;
    // Offsets near the wrap would split the median: measure them from the first.
    const double first = offsets.front();
    for (double& offset : offsets)
        offset = first + delayGrowth(first, offset);
    std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2), offsets.end());
    return offsets[offsets.size() / 2];
}

double delayGrowth(double earlier, double later)
{
    return std::remainder(later - earlier, static_cast<double>(kSeconds));
}

}  // namespace koriva::test
