// SPDX-License-Identifier: GPL-3.0-or-later
// One GET of a stream, a playlist or a redirect chain, driven step by step by
// the stream's network thread through libcurl's multi interface (so that an
// abort wakes it from any thread at once).
//
// It understands both answers radio servers give: "HTTP/1.x 200" with the
// header lines from libcurl, and Shoutcast's "ICY 200 OK", which libcurl hands
// over as an HTTP/0.9 body whose first bytes are the head. Body bytes go
// through the ICY metadata cutter; audio bytes are kept in `pending` until the
// stream is opened, then go to the download buffer, pausing the transfer when
// that is full.
#pragma once

#include "net/net_settings.h"
#include "protocol/icy_metadata_cutter.h"
#include "protocol/response_head.h"
#include "protocol/stream_splice.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace koriva::audio {

class Stream;

// What a stream's connections share, one after the other: the count of audio
// bytes that went to the download buffer (the position metadata is placed
// at) and, for a stream that a later connection may continue, the last of
// those bytes. Network thread only.
struct StreamTail {
    std::uint64_t accepted = 0;
    std::optional<protocol::SpliceHistory> history;
    bool joining = false;  // connections from now on continue the stream through a splicer
};

class HttpRequest {
public:
    using Clock = std::chrono::steady_clock;

    HttpRequest(Stream& stream, const NetSettings& settings, const std::string& url, StreamTail& tail);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // False when libcurl could not set the transfer up.
    [[nodiscard]] bool valid() const { return multi_ != nullptr && easy_ != nullptr; }

    // Lets the transfer run, waiting at most `wait` for the socket. False once
    // the transfer has ended (successfully or not).
    bool pump(std::chrono::milliseconds wait);

    // Our own reason for ending the transfer, or the libcurl result mapped;
    // KORIVA_OK while none.
    [[nodiscard]] std::int32_t error() const;
    // Of the answer whose head came last (0 before any).
    [[nodiscard]] int status_code() const { return status_code_; }
    [[nodiscard]] bool done() const { return done_; }
    [[nodiscard]] bool head_complete() const { return head_complete_; }
    [[nodiscard]] Clock::time_point last_activity() const { return last_activity_; }
    void touch() { last_activity_ = Clock::now(); }
    [[nodiscard]] Clock::time_point started() const { return started_; }

    // The final answer's head.
    [[nodiscard]] bool icy() const { return icy_; }
    [[nodiscard]] const std::vector<std::string>& head_lines() const { return head_lines_; }
    [[nodiscard]] std::string content_type() const;
    [[nodiscard]] std::string effective_url() const;

    // Audio bytes received while the stream is not yet opened: once they
    // reach the limit the transfer pauses, so they exceed it by at most one
    // block of libcurl's.
    std::vector<std::uint8_t> pending;
    // A larger limit resumes a transfer that paused at the old one.
    void set_pending_limit(std::size_t bytes);
    // From now on (while not streaming) `pending` keeps only its newest
    // `bytes`, dropping the oldest instead of pausing the transfer (one
    // paused at the old limit resumes); 0 ends that. A smaller limit trims
    // what is held at once. `dropped_pending()` counts what went.
    void keep_newest_pending(std::size_t bytes);
    [[nodiscard]] std::uint64_t dropped_pending() const { return dropped_pending_; }

    // From now on audio bytes go to the stream's download buffer (pending
    // first) and each data block is passed to the download callback. With a
    // splicer, the bytes go through it first.
    void start_streaming(std::optional<protocol::StreamSplicer> splicer = std::nullopt);
    // The transfer ended: a splicer still undecided decides on what came.
    void finish_splice();
    // A splicer still skipping a repeat `limit` after streaming began
    // stops: what it takes for a repeat is coming at the stream's own pace.
    void limit_splice_skip(std::chrono::milliseconds limit);
    // The splicer found no way to continue the stream with these bytes.
    [[nodiscard]] bool splice_refused() const
    {
        return splicer_ && splicer_->outcome() == protocol::StreamSplicer::Outcome::NoFrame;
    }
    [[nodiscard]] const std::optional<protocol::StreamSplicer>& splicer() const { return splicer_; }
    // Moves held-back bytes into the download buffer and resumes a paused
    // transfer once they are all in.
    void flush_backlog();
    [[nodiscard]] bool paused() const { return paused_; }
    // Body bytes the server sent on this connection so far, metadata included.
    [[nodiscard]] std::uint64_t body_bytes() const { return body_bytes_; }
    [[nodiscard]] bool backlog_empty() const { return backlog_pos_ >= backlog_.size(); }

    [[nodiscard]] CURLM* multi_handle() const { return multi_; }

private:
    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
    std::size_t on_header(const char* data, std::size_t size);
    std::size_t on_body(const std::uint8_t* data, std::size_t size);
    bool finish_head(std::vector<std::string> lines, bool icy);
    void report_status(const std::string& line);
    void call_download_proc(const void* buffer, std::uint32_t length);
    void take_audio(const std::uint8_t* data, std::size_t size);
    void trim_pending();
    // Lets a paused transfer go on.
    void resume();
    void accept_audio(const std::uint8_t* data, std::size_t size);
    [[nodiscard]] std::uint64_t audio_position() const;
    std::size_t fail(std::int32_t code);

    Stream& stream_;
    StreamTail& tail_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* request_headers_ = nullptr;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    std::int32_t own_error_ = 0;  // set by our callbacks when they end the transfer

    std::size_t header_bytes_ = 0;
    int status_code_ = 0;                  // of the answer whose header lines are arriving
    std::vector<std::string> head_lines_;  // of that answer, status line first
    bool head_complete_ = false;
    bool redirected_ = false;  // the last complete head was a redirect libcurl follows
    bool icy_ = false;
    std::optional<protocol::ResponseHeadParser> icy_head_;  // while an HTTP/0.9 body's head is cut out
    std::optional<protocol::IcyMetadataCutter> cutter_;
    std::optional<protocol::StreamSplicer> splicer_;
    Clock::time_point streaming_since_{};

    std::size_t pending_limit_ = 64 * 1024;
    std::size_t keep_newest_ = 0;  // while non-zero, pending is trimmed to it instead of pausing
    std::uint64_t dropped_pending_ = 0;
    bool streaming_ = false;
    bool paused_ = false;
    std::uint64_t body_bytes_ = 0;
    std::vector<std::uint8_t> backlog_;  // audio that did not fit into the download buffer
    std::size_t backlog_pos_ = 0;
    const Clock::time_point started_ = Clock::now();
    Clock::time_point last_activity_ = started_;
};

}  // namespace koriva::audio
