// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/stream_splice.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace koriva::protocol {

void SpliceHistory::append(const std::uint8_t* data, std::size_t size)
{
    if (size >= limit_) {
        held_.assign(data + (size - limit_), data + size);
        start_ = 0;
        return;
    }
    held_.insert(held_.end(), data, data + size);
    if (held_.size() - start_ > limit_)
        start_ = held_.size() - limit_;
    // Drop what fell out once it is as large as what is kept, so appending
    // stays cheap and the memory bounded by twice the limit.
    if (start_ >= limit_) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

StreamSplicer::StreamSplicer(std::span<const std::uint8_t> history, Container container)
    : history_(history), container_(container)
{
    probe_.reserve(kProbe);
}

void StreamSplicer::feed(const std::uint8_t* data, std::size_t size, const Emit& emit)
{
    if (outcome_ == Outcome::Undecided) {
        const std::size_t take = std::min(size, kProbe - probe_.size());
        probe_.insert(probe_.end(), data, data + take);
        data += take;
        size -= take;
        if (probe_.size() < kProbe)
            return;
        decide(emit);
    }
    if (outcome_ == Outcome::NoFrame) {
        skipped_ += size;
        return;
    }
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip_, size));
    if (skip > 0) {
        // Kept until the repeat is over, in case it turns out to be none.
        skipped_bytes_.insert(skipped_bytes_.end(), data, data + skip);
        to_skip_ -= skip;
        skipped_ += skip;
        if (to_skip_ == 0)
            skipped_bytes_ = {};
    }
    if (size > skip)
        emit(data + skip, size - skip);
}

void StreamSplicer::stop_skipping(const Emit& emit)
{
    if (!skipping())
        return;
    to_skip_ = 0;
    const std::vector<std::uint8_t> held = std::move(skipped_bytes_);
    skipped_bytes_ = {};
    const SniffResult sniff = sniff_audio(held.data(), held.size(), held.size());
    outcome_ = Outcome::Joined;
    const std::size_t start = sniff.container == container_ ? sniff.offset : held.size();
    skipped_ -= held.size() - start;
    if (start < held.size())
        emit(held.data() + start, held.size() - start);
}

void StreamSplicer::finish(const Emit& emit)
{
    if (outcome_ == Outcome::Undecided && !probe_.empty())
        decide(emit);
}

std::size_t StreamSplicer::overlap_length() const
{
    const std::span<const std::uint8_t> fresh(probe_);
    if (fresh.size() < kMinOverlap || history_.size() < kMinOverlap)
        return 0;
    // The whole probe within what is held: the repeat runs from where it
    // was found to the end of the history. The last match is taken, so a
    // stretch that repeats within the stream (digital silence) costs the
    // least delay, and sounds the same.
    if (fresh.size() <= history_.size()) {
        const auto found = std::search(history_.rbegin(), history_.rend(),
                                       std::boyer_moore_horspool_searcher(fresh.rbegin(), fresh.rend()));
        if (found != history_.rend()) {
            const auto first = static_cast<std::size_t>(history_.rend() - found) - fresh.size();
            return history_.size() - first;
        }
    }
    // Else the repeat may be shorter than the probe: the history's end must
    // then appear in the probe, with the same bytes all the way back to the
    // probe's start. The longest such repeat is taken.
    const std::span<const std::uint8_t> tail = history_.last(kMinOverlap);
    const std::size_t longest = std::min(fresh.size() - 1, history_.size());
    for (std::size_t k = longest; k >= kMinOverlap; --k) {
        if (std::memcmp(fresh.data() + (k - kMinOverlap), tail.data(), kMinOverlap) == 0 &&
            std::memcmp(fresh.data(), history_.data() + (history_.size() - k), k) == 0)
            return k;
    }
    return 0;
}

void StreamSplicer::decide(const Emit& emit)
{
    std::size_t start = 0;
    if (const std::size_t overlap = overlap_length(); overlap > 0) {
        outcome_ = Outcome::Continued;
        start = std::min(overlap, probe_.size());
        to_skip_ = overlap - start;
        if (to_skip_ > 0)
            skipped_bytes_.assign(probe_.begin(), probe_.begin() + static_cast<std::ptrdiff_t>(start));
    } else {
        const SniffResult sniff = sniff_audio(probe_.data(), probe_.size(), probe_.size());
        if (sniff.container != container_) {
            outcome_ = Outcome::NoFrame;
            skipped_ = probe_.size();
            probe_ = {};
            return;
        }
        outcome_ = Outcome::Joined;
        start = sniff.offset;
    }
    skipped_ += start;
    if (start < probe_.size())
        emit(probe_.data() + start, probe_.size() - start);
    probe_ = {};
}

}  // namespace koriva::protocol
