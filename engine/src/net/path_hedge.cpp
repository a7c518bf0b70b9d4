// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/path_hedge.h"

#include "koriva_audio.h"
#include "stream/stream.h"

#include <algorithm>

namespace koriva::audio {
namespace {

using namespace std::chrono_literals;

// Well under the buffer (5 s), and well over the pauses a live station's
// server makes between blocks.
constexpr std::chrono::milliseconds kSilenceBeforeTry{1500};
// A connection silent this long while the buffer is low is suspect: more
// than a live station's server leaves between blocks, and more than one
// retransmission of a lost packet takes.
constexpr std::chrono::milliseconds kSilenceWhenLow{500};
// What a try needs beyond its first audio before its sound is in hand: the
// join found in its replay, the sound decoded; and the connect times seen
// vary.
constexpr std::chrono::milliseconds kLowBufferMargin{750};
constexpr int kOutputRate = 44100;
// The try's socket is waited on this long a turn; the playing connection is
// looked at between.
constexpr std::chrono::milliseconds kTryWait{20};
// A try that has not shown audio by now is no better than the silent one.
constexpr std::chrono::seconds kTryLimit{10};
// Bytes of the try's answer looked at before it is judged.
constexpr std::size_t kFirstLook = 2048;
constexpr std::size_t kSniffLimit = 64 * 1024;

}  // namespace

PathHedge::PathHedge(Stream& stream, const NetSettings& settings, StreamTail& tail, FailedTryWait failed_try_wait)
    : stream_(stream), settings_(settings), tail_(tail), failed_try_wait_(std::move(failed_try_wait))
{
}

std::chrono::milliseconds PathHedge::playing_wait(std::chrono::milliseconds usual) const
{
    return try_ ? 0ms : usual;
}

std::unique_ptr<HttpRequest> PathHedge::step(const HttpRequest& playing, const std::string& url,
                                             protocol::Container container)
{
    const auto now = Clock::now();
    if (routes_.changed()) {
        change_pending_ = true;
        if (try_)
            reason_ = Reason::NetworkChange;  // the try in flight answers it
    }
    if (!try_) {
        const auto last_byte = playing.last_activity();
        const auto silent_for = now - last_byte;
        const bool silent = (silent_for >= kSilenceBeforeTry || (silent_for >= kSilenceWhenLow && buffer_low())) &&
                            last_byte != spell_answered_;
        if ((silent || change_pending_) && now >= not_before_)
            start(playing, url, change_pending_ ? Reason::NetworkChange : Reason::Silence);
        return nullptr;
    }
    if (reason_ == Reason::Silence && playing.last_activity() != silent_since_) {
        // Only slow: the playing connection delivers again and keeps playing.
        spell_answered_ = silent_since_;
        end_try(playing);
        return nullptr;
    }
    const bool running = try_->pump(kTryWait);
    Verdict verdict = judge(container);
    if (verdict == Verdict::Pending && (!running || now - try_->started() > kTryLimit))
        verdict = Verdict::Failed;
    if (verdict == Verdict::Failed) {
        not_before_ = Clock::now() + failed_try_wait_();
        // A change is answered by a try, not by every wait after a failed one.
        change_pending_ = false;
        spell_answered_ = silent_since_;
        end_try(playing);
        return nullptr;
    }
    if (verdict == Verdict::Pending)
        return nullptr;
    change_pending_ = false;
    connected(now - try_->started());
    return std::move(try_);  // the stream's waker stays with the winner
}

void PathHedge::drop_try()
{
    try_.reset();
}

void PathHedge::connected(Clock::duration to_first_audio)
{
    connects_[next_connect_] = to_first_audio;
    next_connect_ = (next_connect_ + 1) % connects_.size();
}

bool PathHedge::buffer_low() const
{
    if (bytes_per_second_ == 0)
        return false;
    const auto bytes = static_cast<double>(stream_.download.held());
    const auto frames = static_cast<double>(stream_.voice->pcm.readable());
    const std::chrono::duration<double> held(bytes / static_cast<double>(bytes_per_second_) + frames / kOutputRate);
    const Clock::duration expected = *std::max_element(connects_.begin(), connects_.end());
    return held < expected + kLowBufferMargin;
}

void PathHedge::start(const HttpRequest& playing, const std::string& url, Reason reason)
{
    reason_ = reason;
    silent_since_ = playing.last_activity();
    // Metadata the try brings before it is judged is placed where the held
    // audio ends, as a reconnect's is.
    tail_.joining = true;
    try_ = std::make_unique<HttpRequest>(stream_, settings_, url, tail_);
    // While the try is in flight its socket is the one waited on: a stop
    // must wake that wait.
    stream_.net_waker.attach(try_->multi_handle());
    if (stream_.aborted.load() || !try_->valid())
        end_try(playing);
}

PathHedge::Verdict PathHedge::judge(protocol::Container container) const
{
    if (try_->error() != KORIVA_OK)
        return Verdict::Failed;
    if (!try_->head_complete() || try_->pending.size() < kFirstLook)
        return Verdict::Pending;
    const protocol::SniffResult sniff = protocol::sniff_audio(try_->pending.data(), try_->pending.size(), kSniffLimit);
    if (sniff.container == protocol::Container::NeedMore)
        return try_->paused() ? Verdict::Failed : Verdict::Pending;
    // Another format can't continue this stream's decoder.
    return sniff.container == container ? Verdict::Won : Verdict::Failed;
}

void PathHedge::end_try(const HttpRequest& playing)
{
    try_.reset();
    stream_.net_waker.attach(playing.multi_handle());
}

}  // namespace koriva::audio
