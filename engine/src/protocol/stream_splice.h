// SPDX-License-Identifier: GPL-3.0-or-later
// Joining a new connection to a stream that is still playing what the old
// one sent. A radio server replays its recent past to every new listener
// (Icecast up to 64 KB), so the first bytes of the new connection usually
// repeat the end of what is already held: those are skipped, and the byte
// stream goes on exactly where it stopped. Where nothing repeats (the
// station's encoder was restarted, or the outage outlasted the replay), the
// new bytes join at their first frame boundary. Pure code.
#pragma once

#include "protocol/format_sniff.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace koriva::protocol {

// The last bytes that went into the stream, oldest first, at most `limit`.
class SpliceHistory {
public:
    explicit SpliceHistory(std::size_t limit) : limit_(limit) {}
    void append(const std::uint8_t* data, std::size_t size);
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {held_.data() + start_, held_.size() - start_}; }

private:
    std::size_t limit_;
    std::vector<std::uint8_t> held_;  // bytes before start_ are dropped lazily
    std::size_t start_ = 0;
};

class StreamSplicer {
public:
    using Emit = std::function<void(const std::uint8_t* data, std::size_t size)>;

    enum class Outcome {
        Undecided,  // still collecting the first bytes
        Continued,  // the new bytes repeated the end of the old ones
        Joined,     // no repeat: the new bytes start at a frame boundary
        NoFrame,    // no frame boundary was found in what came
    };

    // Enough new bytes to tell a repeat from a coincidence, and to find a
    // frame boundary in; a repeat shorter than kMinOverlap counts as none.
    static constexpr std::size_t kProbe = 4096;
    static constexpr std::size_t kMinOverlap = 256;

    // `history` must stay unchanged until the splicer has decided.
    StreamSplicer(std::span<const std::uint8_t> history, Container container);

    // Bytes of the new connection, in order; what continues the stream goes
    // to `emit`.
    void feed(const std::uint8_t* data, std::size_t size, const Emit& emit);
    // The connection ended: decide on what came.
    void finish(const Emit& emit);

    [[nodiscard]] Outcome outcome() const { return outcome_; }
    // A repeat is still being skipped.
    [[nodiscard]] bool skipping() const { return outcome_ == Outcome::Continued && to_skip_ > 0; }
    // A server replays its past at once, so a repeat that keeps coming at
    // the stream's own pace was no repeat: bytes that merely look alike (a
    // tone's recurring frames) matched. What was taken for the repeat is
    // passed on after all, from its first frame boundary, and the rest too.
    void stop_skipping(const Emit& emit);
    // New bytes dropped: the repeat, or what came before the frame boundary.
    [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

private:
    void decide(const Emit& emit);
    // Length of the repeat at the start of `fresh`, 0 when there is none.
    [[nodiscard]] std::size_t overlap_length() const;

    std::span<const std::uint8_t> history_;
    Container container_;
    Outcome outcome_ = Outcome::Undecided;
    std::vector<std::uint8_t> probe_;          // new bytes held until the decision
    std::vector<std::uint8_t> skipped_bytes_;  // of a repeat still being skipped
    std::uint64_t to_skip_ = 0;                // of the repeat, still to come
    std::uint64_t skipped_ = 0;
};

}  // namespace koriva::protocol
