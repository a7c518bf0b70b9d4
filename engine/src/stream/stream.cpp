#include "stream/stream.h"

#include "core/thread_tracker.h"
#include "engine/registry.h"

#include <curl/curl.h>

namespace koriva::audio {
namespace {

std::string pack_lines(const std::vector<std::string>& lines)
{
    std::string packed;
    for (const std::string& line : lines) {
        packed.append(line.c_str());  // a NUL inside a line ends it
        packed.push_back('\0');
    }
    packed.push_back('\0');
    return packed;
}

}  // namespace

void NetWaker::attach(CURLM* multi)
{
    std::lock_guard lock(mutex_);
    multi_ = multi;
}

void NetWaker::detach()
{
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
}

void NetWaker::wake()
{
    std::lock_guard lock(mutex_);
    if (multi_ != nullptr)
        curl_multi_wakeup(multi_);
}

Stream::Stream(KorivaStream handle_, std::uint32_t flags_, KorivaDownloadProc proc, void* user)
    : handle(handle_), flags(flags_), download_proc(proc), download_user(user)
{
}

void Stream::abort()
{
    {
        std::lock_guard lock(state_mutex_);
        aborted.store(true);
    }
    state_changed_.notify_all();
    download.wake();
    net_waker.wake();
}

bool Stream::sleep_unless_aborted(std::chrono::milliseconds limit)
{
    std::unique_lock lock(state_mutex_);
    return state_changed_.wait_for(lock, limit, [this] { return aborted.load(); });
}

void Stream::publish_open(OpenState state, std::int32_t error)
{
    {
        std::lock_guard lock(state_mutex_);
        if (open_state_ == OpenState::Pending) {
            open_state_ = state;
            open_error_ = error;
        }
    }
    state_changed_.notify_all();
}

std::pair<Stream::OpenState, std::int32_t> Stream::wait_open()
{
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [this] { return open_state_ != OpenState::Pending || aborted.load(); });
    if (aborted.load())
        return {OpenState::Failed, KORIVA_ERR_ABORTED};
    return {open_state_, open_error_};
}

void Stream::set_header_lists(std::optional<std::vector<std::string>> http,
                              std::optional<std::vector<std::string>> icy)
{
    std::lock_guard lock(tags_mutex_);
    http_tags_.reset();
    icy_tags_.reset();
    if (http)
        http_tags_ = pack_lines(*http);
    if (icy)
        icy_tags_ = pack_lines(*icy);
}

std::optional<std::string> Stream::tag_text(std::uint32_t type) const
{
    std::lock_guard lock(tags_mutex_);
    switch (type) {
    case BASS_TAG_HTTP:
        return http_tags_;
    case BASS_TAG_ICY:
        return icy_tags_;
    case BASS_TAG_META:
        return meta_;
    default:
        return std::nullopt;
    }
}

void Stream::metadata_arrived(std::string text)
{
    {
        std::lock_guard lock(tags_mutex_);
        meta_ = std::move(text);
    }
    {
        std::lock_guard lock(state_mutex_);
        // A program that stops reading events must not make the queue grow
        // without bound: titles are only ever read as "the latest".
        if (events_.size() < 64)
            events_.push_back(Event::Meta);
    }
    state_changed_.notify_all();
}

KorivaSync Stream::add_meta_sync(KorivaSyncProc proc, void* user)
{
    const KorivaSync sync = next_sync_handle();
    std::lock_guard lock(tags_mutex_);
    syncs_.push_back(Sync{sync, proc, user});
    return sync;
}

void Stream::post_end()
{
    {
        std::lock_guard lock(state_mutex_);
        events_.push_back(Event::End);
    }
    state_changed_.notify_all();
}

void Stream::run_events()
{
    for (;;) {
        Event event = Event::Meta;
        {
            std::unique_lock lock(state_mutex_);
            state_changed_.wait(lock, [this] { return !events_.empty() || aborted.load(); });
            if (aborted.load())
                return;
            event = events_.front();
            events_.pop_front();
        }
        if (event == Event::End) {
            ended.store(true);
            if ((flags & BASS_STREAM_AUTOFREE) != 0)
                free_stream(handle);
            return;
        }
        std::vector<Sync> syncs;
        {
            std::lock_guard lock(tags_mutex_);
            syncs = syncs_;
        }
        for (const Sync& sync : syncs) {
            if (aborted.load())
                return;
            UserCallScope in_user_code;
            sync.proc(sync.handle, handle, 0, sync.user);
        }
    }
}

}  // namespace koriva::audio
