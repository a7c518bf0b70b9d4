// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/http_request.h"

#include "core/thread_tracker.h"
#include "koriva_audio.h"
#include "net/curl_errors.h"
#include "protocol/text_util.h"
#include "stream/stream.h"

#include <algorithm>
#include <string_view>

namespace koriva::audio {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 10;
constexpr const char* kUserAgent = "KorivaAudio/2.4";

bool is_success(int code)
{
    return code >= 200 && code <= 299;
}

}  // namespace

HttpRequest::HttpRequest(Stream& stream, const NetSettings& settings, const std::string& url, StreamTail& tail)
    : stream_(stream), tail_(tail)
{
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr)
        return;
    request_headers_ = curl_slist_append(nullptr, "Icy-MetaData: 1");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Shoutcast answers "ICY 200 OK", which libcurl accepts only as HTTP/0.9.
    curl_easy_setopt(easy_, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpRequest::header_callback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpRequest::write_callback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (settings.proxy)
        curl_easy_setopt(easy_, CURLOPT_PROXY, settings.proxy->c_str());
    curl_multi_add_handle(multi_, easy_);
}

HttpRequest::~HttpRequest()
{
    // No other thread may wake this multi handle once it is gone; a second
    // connection of the stream may hold the waker meanwhile.
    stream_.net_waker.detach(multi_);
    if (multi_ != nullptr && easy_ != nullptr)
        curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr)
        curl_easy_cleanup(easy_);
    if (multi_ != nullptr)
        curl_multi_cleanup(multi_);
    curl_slist_free_all(request_headers_);
}

bool HttpRequest::pump(std::chrono::milliseconds wait)
{
    if (done_ || !valid())
        return false;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) {
            done_ = true;
            result_ = msg->data.result;
        }
    }
    if (done_)
        return false;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    return true;
}

std::int32_t HttpRequest::error() const
{
    if (!valid())
        return KORIVA_ERR_MEMORY;
    if (own_error_ != 0)
        return own_error_;
    // Our own check refused every other scheme before the first request, so
    // libcurl reports an unsupported protocol only for a redirect to one, or
    // for a status line it cannot read.
    if (result_ == CURLE_UNSUPPORTED_PROTOCOL && !redirected_)
        return KORIVA_ERR_BAD_RESPONSE;
    // libcurl turns down a header line longer than it holds (100 KB) as "out
    // of memory", before our own head limit sees it: that is the server's
    // oversized answer, not a lack of memory here.
    if (result_ == CURLE_OUT_OF_MEMORY && !head_complete_)
        return KORIVA_ERR_BAD_RESPONSE;
    return error_from_curl(result_);
}

std::string HttpRequest::content_type() const
{
    const auto value = protocol::header_value(head_lines_, "content-type");
    return value ? std::string(*value) : std::string();
}

std::string HttpRequest::effective_url() const
{
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    return url != nullptr ? std::string(url) : std::string();
}

void HttpRequest::set_pending_limit(std::size_t bytes)
{
    pending_limit_ = bytes;
    if (paused_ && !streaming_ && pending.size() < pending_limit_)
        resume();
}

void HttpRequest::keep_newest_pending(std::size_t bytes)
{
    keep_newest_ = bytes;
    if (bytes == 0)
        return;
    pending_limit_ = std::max(pending_limit_, bytes);
    trim_pending();
    // The open may have paused the transfer at its own limit, with more
    // held than is kept now: from here on the oldest bytes go instead, so
    // the answer must flow, or it would seem to keep to the pace.
    if (paused_ && !streaming_)
        resume();
}

void HttpRequest::trim_pending()
{
    if (keep_newest_ == 0 || pending.size() <= keep_newest_)
        return;
    const std::size_t excess = pending.size() - keep_newest_;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_pending_ += excess;
}

void HttpRequest::start_streaming(std::optional<protocol::StreamSplicer> splicer)
{
    streaming_ = true;
    streaming_since_ = Clock::now();
    splicer_ = std::move(splicer);
    const std::vector<std::uint8_t> held = std::move(pending);
    pending.clear();
    take_audio(held.data(), held.size());
}

void HttpRequest::limit_splice_skip(std::chrono::milliseconds limit)
{
    if (splicer_ && splicer_->skipping() && Clock::now() - streaming_since_ > limit)
        splicer_->stop_skipping([this](const std::uint8_t* audio, std::size_t n) { accept_audio(audio, n); });
}

void HttpRequest::finish_splice()
{
    if (splicer_)
        splicer_->finish([this](const std::uint8_t* audio, std::size_t n) { accept_audio(audio, n); });
}

void HttpRequest::flush_backlog()
{
    if (backlog_pos_ < backlog_.size()) {
        backlog_pos_ += stream_.download.write_some(backlog_.data() + backlog_pos_, backlog_.size() - backlog_pos_);
        if (backlog_pos_ >= backlog_.size()) {
            backlog_.clear();
            backlog_pos_ = 0;
        }
    }
    if (paused_ && backlog_empty())
        resume();
}

void HttpRequest::resume()
{
    paused_ = false;
    touch();
    // May deliver held data right away, through write_callback.
    curl_easy_pause(easy_, CURLPAUSE_CONT);
}

std::size_t HttpRequest::header_callback(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<HttpRequest*>(self)->on_header(data, size * count);
}

std::size_t HttpRequest::write_callback(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<HttpRequest*>(self)->on_body(reinterpret_cast<const std::uint8_t*>(data), size * count);
}

std::size_t HttpRequest::fail(std::int32_t code)
{
    if (own_error_ == 0)
        own_error_ = code;
    return 0;  // anything but the size given ends the transfer
}

// The program's download callback, if it gave one; never for a stream being freed.
void HttpRequest::call_download_proc(const void* buffer, std::uint32_t length)
{
    if (stream_.download_proc == nullptr || stream_.aborted.load())
        return;
    UserCallScope in_user_code;
    stream_.download_proc(buffer, length, stream_.download_user);
}

void HttpRequest::report_status(const std::string& line)
{
    if ((stream_.flags & BASS_STREAM_STATUS) != 0)
        call_download_proc(line.c_str(), 0);
}

std::size_t HttpRequest::on_header(const char* data, std::size_t size)
{
    touch();
    header_bytes_ += size;
    if (header_bytes_ > kMaxHeadBytes)
        return fail(KORIVA_ERR_BAD_RESPONSE);
    const std::string_view line = protocol::detail::without_line_end(std::string_view(data, size));
    if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
        protocol::ResponseHead head;
        if (!protocol::parse_status_line(line, head))
            return fail(KORIVA_ERR_BAD_RESPONSE);
        status_code_ = head.status_code;
        icy_ = head.icy;
        redirected_ = false;
        head_lines_.assign(1, std::string(line));
        report_status(head_lines_.front());
        return size;
    }
    if (!line.empty()) {
        if (head_lines_.empty())
            return fail(KORIVA_ERR_BAD_RESPONSE);
        head_lines_.emplace_back(line);
        return size;
    }
    // The blank line: this answer's head is complete.
    if (status_code_ >= 100 && status_code_ <= 199) {
        head_lines_.clear();  // an interim answer; the real one follows
        return size;
    }
    if (status_code_ >= 300 && status_code_ <= 399 && protocol::header_value(head_lines_, "location")) {
        // libcurl follows it; the next answer may even be a Shoutcast one
        // that arrives as body.
        redirected_ = true;
        head_lines_.clear();
        return size;
    }
    if (!finish_head(head_lines_, icy_))
        return 0;
    return size;
}

bool HttpRequest::finish_head(std::vector<std::string> lines, bool icy)
{
    head_lines_ = std::move(lines);
    icy_ = icy;
    if (!is_success(status_code_)) {
        fail(KORIVA_ERR_HTTP_STATUS);
        return false;
    }
    std::uint32_t metaint = 0;
    if (const auto value = protocol::header_value(head_lines_, "icy-metaint")) {
        if (const auto parsed = protocol::parse_metaint(*value))
            metaint = *parsed;
    }
    cutter_.emplace(metaint);
    head_complete_ = true;
    return true;
}

std::size_t HttpRequest::on_body(const std::uint8_t* data, std::size_t size)
{
    if ((streaming_ && !backlog_empty()) || (!streaming_ && keep_newest_ == 0 && pending.size() >= pending_limit_)) {
        // The download buffer is full, or the open has looked at as much as
        // it may before it decides: libcurl keeps these bytes and hands them
        // over again once flush_backlog() resumes the transfer. Never drop
        // any: a station's burst on connect is often larger than the look,
        // and a gap in the bytes is a crackle in the sound.
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    touch();
    body_bytes_ += size;
    std::size_t offset = 0;
    if (!head_complete_) {
        if (!head_lines_.empty())
            return fail(KORIVA_ERR_BAD_RESPONSE);  // body of an answer we refused
        // No HTTP head arrived: an HTTP/0.9 body, whose first bytes are the
        // Shoutcast head.
        if (!icy_head_)
            icy_head_.emplace(kMaxHeadBytes);
        std::size_t consumed = 0;
        switch (icy_head_->feed(data, size, consumed)) {
        case protocol::ResponseHeadParser::State::NeedMore:
            return size;
        case protocol::ResponseHeadParser::State::Malformed:
        case protocol::ResponseHeadParser::State::TooLarge:
            return fail(KORIVA_ERR_BAD_RESPONSE);
        case protocol::ResponseHeadParser::State::Complete:
            break;
        }
        const protocol::ResponseHead& head = icy_head_->head();
        status_code_ = head.status_code;
        report_status(head.status_line);
        std::vector<std::string> lines;
        lines.reserve(head.lines.size() + 1);
        lines.push_back(head.status_line);
        lines.insert(lines.end(), head.lines.begin(), head.lines.end());
        if (!finish_head(std::move(lines), head.icy))
            return 0;
        offset = consumed;
    }
    if (offset >= size)
        return size;
    if (streaming_)
        call_download_proc(data + offset, static_cast<std::uint32_t>(size - offset));
    cutter_->feed(
        data + offset, size - offset, [this](const std::uint8_t* audio, std::size_t n) { take_audio(audio, n); },
        [this](std::string_view text) { stream_.metadata_arrived(std::string(text), audio_position()); });
    return size;
}

std::uint64_t HttpRequest::audio_position() const
{
    // Bytes still held for the open go to the buffer ahead of the audio that
    // follows the block; bytes a splicer has yet to judge have no place yet.
    if (!streaming_ && !tail_.joining)
        return tail_.accepted + pending.size();
    return tail_.accepted;
}

void HttpRequest::take_audio(const std::uint8_t* data, std::size_t size)
{
    if (!streaming_) {
        // Past the limit by at most this one block: the next one pauses.
        pending.insert(pending.end(), data, data + size);
        trim_pending();
        return;
    }
    if (splicer_) {
        splicer_->feed(data, size, [this](const std::uint8_t* audio, std::size_t n) { accept_audio(audio, n); });
        return;
    }
    accept_audio(data, size);
}

void HttpRequest::accept_audio(const std::uint8_t* data, std::size_t size)
{
    tail_.accepted += size;
    if (tail_.history)
        tail_.history->append(data, size);
    std::size_t written = 0;
    if (backlog_empty())
        written = stream_.download.write_some(data, size);
    backlog_.insert(backlog_.end(), data + written, data + size);
}

}  // namespace koriva::audio
