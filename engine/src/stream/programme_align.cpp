// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/programme_align.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace koriva::audio {
namespace {

// A clear match: the sound lines up this well at the peak...
constexpr double kMinScore = 0.6;
// ...and no other local peak comes within this of it (a steady tone's next
// period, or a beat of a repeating bar, scores nearly as high).
constexpr double kMinMargin = 0.1;
// Windows quieter than this (mean square) carry nothing to line up.
constexpr double kMinPower = 1e-7;

using Complex = std::complex<double>;

// In-place radix-2 FFT; `data.size()` is a power of two.
void fft(std::vector<Complex>& data, bool inverse)
{
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += len) {
            Complex w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex a = data[start + k];
                const Complex b = data[start + k + len / 2] * w;
                data[start + k] = a + b;
                data[start + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
}

// sum_i probe[i] * reference[k + i] for every k that keeps the probe inside.
std::vector<double> raw_correlation(std::span<const float> reference, std::span<const float> probe)
{
    std::size_t n = 1;
    while (n < reference.size() + probe.size())
        n <<= 1;
    std::vector<Complex> r(n), p(n);
    std::copy(reference.begin(), reference.end(), r.begin());
    std::copy(probe.begin(), probe.end(), p.begin());
    fft(r, false);
    fft(p, false);
    for (std::size_t i = 0; i < n; ++i)
        r[i] *= std::conj(p[i]);
    fft(r, true);
    std::vector<double> out(reference.size() - probe.size() + 1);
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = r[k].real() / static_cast<double>(n);
    return out;
}

}  // namespace

ProgrammeTrace::ProgrammeTrace(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1), 0.0f) {}

void ProgrammeTrace::append(const float* frames, std::size_t count)
{
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) {
        partial_ += frames[i * 2] + frames[i * 2 + 1];
        if (++partial_n_ < kTraceDecimation)
            continue;
        ring_[samples_ % ring_.size()] = partial_ / static_cast<float>(2 * kTraceDecimation);
        ++samples_;
        partial_ = 0.0f;
        partial_n_ = 0;
    }
}

ProgrammeTrace::Copy ProgrammeTrace::copy_from(std::uint64_t first, std::size_t count) const
{
    Copy copy;
    copy.first_frame = first * kTraceDecimation;
    copy.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        copy.samples[i] = ring_[(first + i) % ring_.size()];
    return copy;
}

ProgrammeTrace::Copy ProgrammeTrace::latest(std::size_t max_samples) const
{
    std::lock_guard lock(mutex_);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>({samples_, ring_.size(), max_samples}));
    return copy_from(samples_ - count, count);
}

ProgrammeTrace::Copy ProgrammeTrace::oldest(std::size_t max_samples) const
{
    std::lock_guard lock(mutex_);
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(samples_, ring_.size()));
    return copy_from(samples_ - held, std::min(held, max_samples));
}

std::optional<Alignment> find_alignment(std::span<const float> reference, std::span<const float> probe)
{
    if (probe.empty() || probe.size() > reference.size())
        return std::nullopt;
    double probe_energy = 0;
    for (const float s : probe)
        probe_energy += static_cast<double>(s) * s;
    if (probe_energy < kMinPower * static_cast<double>(probe.size()))
        return std::nullopt;

    const std::vector<double> raw = raw_correlation(reference, probe);
    // The reference's energy under the probe at each offset, from running sums.
    std::vector<double> prefix(reference.size() + 1, 0.0);
    for (std::size_t i = 0; i < reference.size(); ++i)
        prefix[i + 1] = prefix[i] + static_cast<double>(reference[i]) * reference[i];
    std::vector<double> score(raw.size(), 0.0);
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const double energy = prefix[k + probe.size()] - prefix[k];
        if (energy >= kMinPower * static_cast<double>(probe.size()))
            score[k] = raw[k] / std::sqrt(energy * probe_energy);
    }

    std::size_t best = 0;
    for (std::size_t k = 1; k < score.size(); ++k) {
        if (score[k] > score[best])
            best = k;
    }
    if (score[best] < kMinScore)
        return std::nullopt;
    // The best other local peak (an edge counts when it rises towards it).
    double rival = 0;
    for (std::size_t k = 0; k < score.size(); ++k) {
        if (k == best)
            continue;
        const bool rises = k == 0 || score[k] >= score[k - 1];
        const bool falls = k + 1 == score.size() || score[k] >= score[k + 1];
        if (rises && falls)
            rival = std::max(rival, score[k]);
    }
    if (score[best] - rival < kMinMargin)
        return std::nullopt;
    return Alignment{best, static_cast<float>(score[best])};
}

}  // namespace koriva::audio
