// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/network_thread.h"

#include "koriva_audio.h"
#include "net/http_request.h"
#include "net/line_rate.h"
#include "net/live_edge_watch.h"
#include "net/live_rejoin.h"
#include "net/path_hedge.h"
#include "protocol/format_sniff.h"
#include "protocol/playlist.h"
#include "protocol/response_head.h"
#include "stream/stream.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <random>
#include <set>

namespace koriva::audio {
namespace {

using Clock = std::chrono::steady_clock;

// No byte for this long ends a connection (time paused because the buffer is
// full does not count); a stream that reconnects gives up on it sooner, as
// it does on bytes that bring no sound.
constexpr std::chrono::seconds kStallLimit{15};
constexpr std::chrono::seconds kReconnectStallLimit{8};
constexpr std::chrono::seconds kSoundlessLimit{8};
// Reconnecting: the first try at once, then these waits, doubling up to the
// last, each varied by up to a fifth so that a station's listeners do not
// all come back in the same instant. Every try counts, also one that got a
// connection the station closed again soon after: only this long without a
// drop starts over, so a station that takes listeners and drops them at once
// is not asked again and again without pause.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kLongestRetryDelay{30000};
constexpr std::chrono::seconds kCleanPlayback{30};
// A connection that lasted this long before it dropped is tried again at
// once, however far the waits have grown: a station that drops every few
// seconds costs no more than one request each time, while every second
// without the waits would be heard, as a station that sends no burst on
// connect can't fill the buffer up again.
constexpr std::chrono::seconds kLastingConnection{2};
// A Retry-After beyond this is a server's mistake, not a plan.
constexpr std::uint32_t kLongestRetryAfterSeconds = 600;
// Bytes kept for finding where a new connection repeats the old one; a
// server's replay on connect (Icecast: 64 KB) must fit with room to spare.
constexpr std::size_t kSpliceHistory = 256 * 1024;
// A server sends its replay at once: a repeat still being skipped this long
// after the splice began was none (see StreamSplicer::stop_skipping). Nothing is
// lost meanwhile, only held back, and the buffer covers that.
constexpr std::chrono::milliseconds kLongestReplay{1500};
constexpr std::chrono::milliseconds kPollStep{100};
// However the bytes trickle in, an answer must tell what it is within this
// long of its request.
constexpr std::chrono::seconds kAnswerLimit{20};
// A rejoin's answer that still runs ahead of the station's pace this long
// after it came is played all the same, from its newest bytes.
constexpr std::chrono::seconds kLongestCatchUp{15};
constexpr std::chrono::milliseconds kCatchUpStep{50};
constexpr std::size_t kServerBlock = 4096;
// A playlist longer than this is read only this far.
constexpr std::size_t kPlaylistLimit = 256 * 1024;
// Bytes looked at to tell audio from a playlist or a web page.
constexpr std::size_t kSniffLimit = 64 * 1024;
constexpr std::size_t kFirstLook = 2048;
constexpr int kMaxPlaylistDepth = 3;
constexpr int kMaxEntriesTried = 4;
constexpr std::uint32_t kDefaultKbps = 128;

bool is_audio(protocol::Container c)
{
    using protocol::Container;
    return c == Container::Mp3 || c == Container::Adts || c == Container::Ogg || c == Container::Flac;
}

// Of a header value (no blanks at its ends): "128" and "128,64" give 128.
std::uint32_t leading_number(std::string_view text)
{
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Seconds of a Retry-After that gives them ("120"); nullopt for a date or junk.
std::optional<std::uint32_t> retry_after_seconds(const std::vector<std::string>& head)
{
    const auto value = protocol::header_value(head, "retry-after");
    if (!value)
        return std::nullopt;
    const std::string_view text = *value;
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc::result_out_of_range)
        return kLongestRetryAfterSeconds;
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, kLongestRetryAfterSeconds));
}

class NetworkSession {
public:
    NetworkSession(std::shared_ptr<Stream> stream, NetSettings settings, const StartPlayback& start_playback)
        : stream_(std::move(stream)), settings_(std::move(settings)), start_playback_(start_playback)
    {
        if (stream_->behaviour.reconnect)
            tail_.history.emplace(kSpliceHistory);
        if (stream_->behaviour.reconnect && settings_.hedge)
            hedge_.emplace(*stream_, settings_, tail_, [this] { return next_retry_delay(false); });
    }

    void run(const std::string& url)
    {
        std::unique_ptr<HttpRequest> request;
        protocol::SniffResult sniff;
        const std::int32_t code = open(url, 0, request, sniff);
        const auto opened_at = Clock::now();
        if (code != KORIVA_OK) {
            stream_->publish_open(Stream::OpenState::Failed, code);
            return;
        }
        if (!begin_stream(*request, sniff)) {
            stream_->publish_open(Stream::OpenState::Failed, KORIVA_ERR_MEMORY);
            return;
        }
        stream_->publish_open(Stream::OpenState::Opened, KORIVA_OK);
        if (hedge_)
            hedge_->connected(opened_at - request->started());
        origin_url_ = url;
        for (;;) {
            last_audio_url_ = request->effective_url();
            const auto connected_at = Clock::now();
            // A second connection that took over from this one, or none.
            request = download(*request);
            const auto lasted = Clock::now() - connected_at;
            if (request && stream_->wanted()) {
                if (lasted >= kCleanPlayback)
                    tries_ = 0;
                continue;
            }
            request.reset();
            if (!stream_->behaviour.reconnect || !stream_->wanted())
                break;
            if (lasted >= kCleanPlayback)
                tries_ = 0;
            request = reconnect(lasted >= kLastingConnection || stream_->rejoin_pending());
            if (!request)
                break;
        }
        stream_->download.close();
    }

private:
    // Pumps until `decided()` holds, the transfer ends or fails, it stalls,
    // or the stream is aborted. Returns KORIVA_OK, or the failure.
    template <typename Pred>
    std::int32_t pump_until(HttpRequest& request, Pred decided)
    {
        while (!decided()) {
            if (stream_->aborted.load())
                return KORIVA_ERR_ABORTED;
            if (!request.pump(kPollStep))
                return request.error();
            const auto now = Clock::now();
            if (now - request.last_activity() > kStallLimit || now - request.started() > kAnswerLimit)
                return KORIVA_ERR_TIMEOUT;
        }
        return KORIVA_OK;
    }

    std::unique_ptr<HttpRequest> connect(const std::string& url)
    {
        auto request = std::make_unique<HttpRequest>(*stream_, settings_, url, tail_);
        stream_->net_waker.attach(request->multi_handle());
        if (stream_->aborted.load())
            return nullptr;  // an abort just before attach found nothing to wake
        return request;
    }

    std::int32_t open(const std::string& url, int depth, std::unique_ptr<HttpRequest>& result,
                      protocol::SniffResult& sniff)
    {
        if (!protocol::is_http_url(url))
            return KORIVA_ERR_SCHEME;
        visited_.insert(url);
        std::unique_ptr<HttpRequest> request = connect(url);
        if (!request)
            return KORIVA_ERR_ABORTED;
        if (!request->valid())
            return KORIVA_ERR_MEMORY;

        // The head, and the first bytes of the body.
        std::int32_t code =
            pump_until(*request, [&] { return request->head_complete() && request->pending.size() >= kFirstLook; });
        if (code == KORIVA_ERR_HTTP_STATUS && request->status_code() == 503)
            retry_after_ = retry_after_seconds(request->head_lines());
        if (code != KORIVA_OK && !(request->done() && request->head_complete() && request->error() == KORIVA_OK))
            return code;

        const auto& body = request->pending;
        sniff = protocol::sniff_audio(body.data(), body.size(), kSniffLimit);
        if (!is_audio(sniff.container) && settings_.follow_playlists) {
            const std::string_view first(reinterpret_cast<const char*>(body.data()), body.size());
            const protocol::PlaylistKind kind =
                protocol::detect_playlist(request->content_type(), request->effective_url(), first);
            if (kind == protocol::PlaylistKind::HLS)
                return KORIVA_ERR_FORMAT;
            if (kind != protocol::PlaylistKind::None)
                return follow_playlist(request, kind, depth, result, sniff);
        }

        // Audio, or not: look further until the sniffer can tell.
        code = pump_until(*request, [&] {
            sniff = protocol::sniff_audio(request->pending.data(), request->pending.size(), kSniffLimit);
            return sniff.container != protocol::Container::NeedMore;
        });
        if (code != KORIVA_OK && !(request->done() && request->error() == KORIVA_OK))
            return code;
        if (request->pending.empty())
            return KORIVA_ERR_BAD_RESPONSE;
        if (sniff.container == protocol::Container::NeedMore)  // the server closed early: decide on what came
            sniff = protocol::sniff_audio(request->pending.data(), request->pending.size(), request->pending.size());
        if (!is_audio(sniff.container))
            return KORIVA_ERR_FORMAT;
        result = std::move(request);
        return KORIVA_OK;
    }

    std::int32_t follow_playlist(std::unique_ptr<HttpRequest>& request, protocol::PlaylistKind kind, int depth,
                                 std::unique_ptr<HttpRequest>& result, protocol::SniffResult& sniff)
    {
        request->set_pending_limit(kPlaylistLimit);
        const std::int32_t code = pump_until(*request, [&] { return request->pending.size() >= kPlaylistLimit; });
        if (code == KORIVA_ERR_ABORTED)
            return code;
        // A playlist cut short (closed, stalled, too long) is still read as far as it came.
        const auto& held = request->pending;
        const std::string body(held.begin(),
                               held.begin() + static_cast<std::ptrdiff_t>(std::min(held.size(), kPlaylistLimit)));
        const std::string base = request->effective_url();
        visited_.insert(base);
        request.reset();
        if (depth >= kMaxPlaylistDepth)
            return KORIVA_ERR_PLAYLIST;

        std::int32_t last = KORIVA_ERR_PLAYLIST;
        int tried = 0;
        for (const std::string& entry : protocol::parse_playlist(kind, body)) {
            const auto address = protocol::resolve_url(base, entry);
            // Only ever http and https: an entry never opens a file or another scheme.
            if (!address || !protocol::is_http_url(*address) || visited_.contains(*address))
                continue;
            // Entries past the limit are never tried: the playlist gave
            // nothing to play, whatever the tried ones failed with.
            if (++tried > kMaxEntriesTried)
                return KORIVA_ERR_PLAYLIST;
            last = open(*address, depth + 1, result, sniff);
            if (last == KORIVA_OK || last == KORIVA_ERR_ABORTED)
                return last;
        }
        return last;
    }

    [[nodiscard]] std::uint32_t bitrate_kbps(const HttpRequest& request, const protocol::SniffResult& sniff) const
    {
        if (sniff.bitrate_kbps > 0)
            return sniff.bitrate_kbps;
        if (const auto value = protocol::header_value(request.head_lines(), "icy-br")) {
            const std::uint32_t kbps = leading_number(*value);
            if (kbps > 0)
                return kbps;
        }
        // Lossless streams rarely announce a bitrate; a 128 kbit/s guess would
        // leave them half a second of buffer.
        return sniff.container == protocol::Container::Flac ? 1000 : kDefaultKbps;
    }

    bool begin_stream(HttpRequest& request, const protocol::SniffResult& sniff)
    {
        const std::uint32_t kbps = std::clamp(bitrate_kbps(request, sniff), 8u, 2000u);
        const std::size_t bytes_per_second = static_cast<std::size_t>(kbps) * 1000 / 8;
        stream_->download.set_capacity(bytes_per_second * settings_.buffer_ms / 1000);
        bytes_per_second_ = bytes_per_second;
        if (hedge_)
            hedge_->set_byte_rate(bytes_per_second);
        stream_->container = sniff.container;
        if (request.icy())
            stream_->set_header_lists(std::nullopt, request.head_lines());
        else
            stream_->set_header_lists(request.head_lines(), std::nullopt);
        stream_->connected.store(true);
        request.start_streaming();
        return start_playback_();
    }

    // Until the connection ends, stalls or (for a stream that reconnects)
    // brings no sound, or the stream is freed; or until a second connection
    // takes over from it (path_hedge.h), which is returned.
    std::unique_ptr<HttpRequest> download(HttpRequest& request)
    {
        std::unique_ptr<HttpRequest> successor;
        const bool reconnects = stream_->behaviour.reconnect;
        const auto stall_limit = reconnects ? std::chrono::seconds(kReconnectStallLimit) : kStallLimit;
        const auto connected_at = Clock::now();
        LineRate line_rate(request.body_bytes(), connected_at);
        const auto report_line_rate = [&] {
            if (!settings_.quality_watch)
                return;
            if (const auto rate = line_rate.step(request.body_bytes(), request.paused(), Clock::now()))
                stream_->post_line_rate(*rate);
        };
        while (!stream_->aborted.load() && !stream_->rejoin_pending()) {
            request.flush_backlog();
            if (request.paused()) {
                // Back-pressure: the buffer is full. This time is not a stall.
                stream_->download.wait_for_space(kPollStep);
                request.touch();
                report_line_rate();
                if (hedge_ && (successor = hedge_->step(request, last_audio_url_, stream_->container)))
                    break;
                continue;
            }
            if (!request.pump(hedge_ ? hedge_->playing_wait(kPollStep) : kPollStep) || request.splice_refused())
                break;
            report_line_rate();
            request.limit_splice_skip(kLongestReplay);
            const auto now = Clock::now();
            if (now - request.last_activity() > stall_limit)
                break;
            // A trickle of bytes, or bytes that decode to nothing, is as dead
            // as silence: the buffer runs dry all the same.
            if (reconnects && now - std::max(stream_->last_sound_at(), connected_at) > kSoundlessLimit)
                break;
            if (hedge_ && (successor = hedge_->step(request, last_audio_url_, stream_->container)))
                break;
        }
        request.finish_splice();
        if (hedge_)
            hedge_->drop_try();
        if (!successor)
            stream_->connected.store(false);
        // What the server sent before it closed is still played.
        while (!stream_->aborted.load() && !stream_->rejoin_pending() && !request.backlog_empty()) {
            stream_->download.wait_for_space(kPollStep);
            request.flush_backlog();
        }
        // Spliced onto all of that.
        if (successor)
            continue_with(*successor);
        return successor;
    }

    // `request`, whose answer is audio of the stream's format, continues the
    // stream from where the last connection's bytes ended.
    void continue_with(HttpRequest& request)
    {
        stream_->connection_replaced(request.icy() ? std::nullopt : std::optional(request.head_lines()),
                                     request.icy() ? std::optional(request.head_lines()) : std::nullopt);
        // A rejoin of the live edge starts afresh: nothing held is continued.
        const bool fresh = join_fresh(*stream_);
        if (fresh && stream_->rejoin_after_dry.load())
            catch_up(request);
        const auto history = fresh ? std::span<const std::uint8_t>() : tail_.history->bytes();
        request.start_streaming(protocol::StreamSplicer(history, stream_->container));
        stream_->connected.store(true);
        stream_->post_reconnect(KORIVA_RECONNECT_RESUMED);
    }

    // A rejoin after the buffer ran dry may have been made while the station
    // stalled, and then be answered with everything the station queued
    // meanwhile, as fast as the line carries it. Played in order, that would
    // keep the sound as far behind the station for good. So until the answer
    // keeps to the station's pace (LiveEdgeWatch), only its newest bytes are
    // kept: as many as a start plays from (kStartPercent of the buffer) and
    // a server's block over, so that the sound goes on at once, about as far
    // behind the station as after a fresh start (Icecast's burst is four of a
    // buffer's five seconds). The decode thread waits for the buffer
    // meanwhile, as it does for any refill. An answer that brings its burst
    // and then real time costs LiveEdgeWatch::kWindow and drops nothing.
    void catch_up(HttpRequest& request)
    {
        const std::size_t capacity = stream_->download.capacity();
        const std::size_t start_level = capacity * kStartPercent / 100;
        request.keep_newest_pending(capacity);
        LiveEdgeWatch watch(bytes_per_second_, start_level);
        const auto since = Clock::now();
        while (stream_->wanted() && request.pump(kCatchUpStep)) {
            const auto now = Clock::now();
            if (watch.live(request.body_bytes(), request.pending.size(), now) || now - since > kLongestCatchUp ||
                now - request.last_activity() > kReconnectStallLimit)
                break;
        }
        if (request.dropped_pending() > 0)
            request.keep_newest_pending(std::min(capacity, start_level + kServerBlock));
        request.keep_newest_pending(0);
    }

    // The wait before the next try: none for the first since the stream last
    // played cleanly, then 0.5 s doubling for each try made since. A try
    // `at_once` waits for nothing and moves the waits on only from the first.
    std::chrono::milliseconds next_retry_delay(bool at_once)
    {
        const int step = at_once ? 0 : tries_;
        tries_ = at_once ? std::max(tries_, 1) : tries_ + 1;
        std::chrono::milliseconds delay{0};
        if (step > 0) {
            delay = std::min(kFirstRetryDelay * (1 << std::min(step - 1, 8)), kLongestRetryDelay);
            std::uniform_real_distribution<double> jitter(0.8, 1.2);
            delay = std::min(kLongestRetryDelay, std::chrono::milliseconds(static_cast<std::int64_t>(
                                                     static_cast<double>(delay.count()) * jitter(random_))));
        }
        if (retry_after_)
            delay = std::max(delay, std::chrono::milliseconds(std::chrono::seconds(*retry_after_)));
        retry_after_.reset();
        return delay;
    }

    // The stream's connection ended while it is wanted: connects again until
    // a connection continues the stream, or it is no longer wanted. Null then.
    // `after_lasting` says the connection that dropped had lasted.
    std::unique_ptr<HttpRequest> reconnect(bool after_lasting)
    {
        stream_->post_reconnect(KORIVA_RECONNECT_STARTED);
        tail_.joining = true;
        for (std::uint32_t attempt = 1; stream_->wanted(); ++attempt) {
            // A drop soon after the last one waits its turn before its first try.
            if (stream_->sleep_while_wanted(next_retry_delay(attempt == 1 && after_lasting)))
                break;
            stream_->post_reconnect(attempt);
            // First where the audio came from; then the address the stream
            // was opened with, so that a playlist is read afresh.
            const std::string url = attempt == 1 ? last_audio_url_ : origin_url_;
            visited_.clear();
            std::unique_ptr<HttpRequest> request;
            protocol::SniffResult sniff;
            const std::int32_t code = open(url, 0, request, sniff);
            if (code == KORIVA_ERR_ABORTED || !stream_->wanted())
                break;
            // A station that now sends another format can't continue this
            // stream's decoder: that counts as a failed try.
            if (code == KORIVA_OK && sniff.container == stream_->container) {
                if (hedge_)
                    hedge_->connected(Clock::now() - request->started());
                continue_with(*request);
                return request;
            }
        }
        return give_up();
    }

    std::unique_ptr<HttpRequest> give_up()
    {
        if (!stream_->aborted.load())
            stream_->post_reconnect(KORIVA_RECONNECT_GAVE_UP);
        return nullptr;
    }

    std::shared_ptr<Stream> stream_;
    const NetSettings settings_;
    const StartPlayback& start_playback_;
    std::set<std::string> visited_;
    StreamTail tail_;
    std::string origin_url_;
    std::string last_audio_url_;
    int tries_ = 0;  // reconnect tries since the stream last played cleanly for kCleanPlayback
    std::optional<std::uint32_t> retry_after_;
    std::minstd_rand random_{std::random_device{}()};
    std::optional<PathHedge> hedge_;    // with KORIVA_CONFIG_NET_HEDGE
    std::size_t bytes_per_second_ = 0;  // the stream's pace, from its first answer
};

}  // namespace

void run_network(const std::shared_ptr<Stream>& stream, const NetSettings& settings, const std::string& url,
                 const StartPlayback& start_playback)
{
    NetworkSession session(stream, settings, start_playback);
    session.run(url);
}

}  // namespace koriva::audio
