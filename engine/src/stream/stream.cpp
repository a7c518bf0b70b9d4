// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/stream.h"

#include "core/thread_tracker.h"
#include "output/voice_flow.h"

#include <algorithm>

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

// Metadata blocks come every few seconds; more waiting for their audio than
// this means the audio is not moving, and the oldest take effect at once.
constexpr std::size_t kMaxPendingMeta = 64;
// The device's rate, which the voice's frames are counted in.
constexpr std::int64_t kOutputRate = 44100;
// 50 ms at that rate, as the mixer fades.
constexpr std::size_t kCrossfadeFrames = 2205;
// What a crossfading stream keeps of the sound it decoded, for a successor
// to look for its own start in: 12 s, more than the two streams' delays
// behind the station differ by.
constexpr std::size_t kTraceSamples = 12 * kOutputRate / kTraceDecimation;
// How soon the event thread looks again whether waiting metadata has been
// heard: when its frame is due, but at least this soon (the device may run
// ahead of the clock) and, for metadata whose audio is not decoded yet, in
// this long.
constexpr std::chrono::milliseconds kHeardCheckLimit{100};
constexpr std::chrono::milliseconds kHeardCheckFloor{2};

Stream::Stream(KorivaStream stream_handle, std::uint32_t stream_flags, KorivaDownloadProc proc, void* user,
               StreamBehaviour stream_behaviour)
    : handle(stream_handle),
      flags(stream_flags),
      download_proc(proc),
      download_user(user),
      behaviour(stream_behaviour),
      voice(std::make_shared<Voice>(behaviour.crossfade ? Voice::kAligningLeadFrames : Voice::kLeadFrames))
{
    // Not yet shared with the mixer: plain writes are seen once it is added.
    if (behaviour.crossfade)
        voice->trace = std::make_unique<ProgrammeTrace>(kTraceSamples);
    voice->pauses_when_dry = behaviour.rebuffer;
    voice->skips_stale = behaviour.rebuffer && behaviour.live_edge;
    voice->crossfades = behaviour.crossfade;
    if (voice->crossfades)
        start_fade_in(*voice, kCrossfadeFrames);
}

void Stream::abort()
{
    {
        std::lock_guard lock(state_mutex_);
        aborted.store(true);
    }
    drop_pending_meta();
    state_changed_.notify_all();
    download.wake();
    net_waker.wake();
}

bool Stream::sleep_unless_aborted(std::chrono::milliseconds limit)
{
    std::unique_lock lock(state_mutex_);
    return state_changed_.wait_for(lock, limit, [this] { return aborted.load(); });
}

void Stream::set_stopped(bool value)
{
    {
        std::lock_guard lock(state_mutex_);
        stopped.store(value);
    }
    if (value)
        drop_pending_meta();
    state_changed_.notify_all();
    net_waker.wake();
}

bool Stream::sleep_while_wanted(std::chrono::milliseconds limit)
{
    std::unique_lock lock(state_mutex_);
    return state_changed_.wait_for(lock, limit, [this] { return aborted.load() || stopped.load(); });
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

void Stream::set_header_lists(std::optional<std::vector<std::string>> http, std::optional<std::vector<std::string>> icy)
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

void Stream::metadata_arrived(std::string text, std::uint64_t byte_position)
{
    if (!behaviour.meta_when_heard) {
        apply_meta(std::move(text));
        return;
    }
    std::optional<std::string> overdue;
    {
        std::lock_guard lock(tags_mutex_);
        if (pending_meta_.size() >= kMaxPendingMeta) {
            overdue = std::move(pending_meta_.front().text);
            pending_meta_.pop_front();
        }
        pending_meta_.push_back(PendingMeta{std::move(text), byte_position, std::nullopt});
    }
    if (overdue)
        apply_meta(std::move(*overdue));
    // The event thread starts watching the clock. Taking its lock first means
    // it is either before its check, or asleep and woken.
    {
        std::lock_guard lock(state_mutex_);
    }
    state_changed_.notify_all();
}

void Stream::connection_replaced(std::optional<std::vector<std::string>> http,
                                 std::optional<std::vector<std::string>> icy)
{
    set_header_lists(std::move(http), std::move(icy));
    std::lock_guard lock(tags_mutex_);
    meta_.reset();
}

void Stream::audio_placed(std::uint64_t byte_position, std::uint64_t frame)
{
    std::lock_guard lock(tags_mutex_);
    for (PendingMeta& meta : pending_meta_) {
        if (meta.byte_position > byte_position)
            break;
        if (!meta.frame)
            meta.frame = frame;
    }
}

void Stream::apply_meta(std::string text)
{
    {
        std::lock_guard lock(tags_mutex_);
        meta_ = std::move(text);
    }
    std::lock_guard lock(state_mutex_);
    queue_event(Event{EventKind::Meta, 0});
}

std::optional<std::chrono::milliseconds> Stream::apply_heard_metadata()
{
    // A frame is heard once the device has taken it and the frames queued
    // in the device ahead of it.
    if (!wanted()) {
        drop_pending_meta();
        return std::nullopt;
    }
    const std::uint64_t heard = voice->pcm.read_count();
    const std::uint64_t latency = voice->latency_frames.load();
    std::vector<std::string> due;
    std::optional<std::chrono::milliseconds> next;
    {
        std::lock_guard lock(tags_mutex_);
        while (!pending_meta_.empty() && pending_meta_.front().frame &&
               *pending_meta_.front().frame + latency <= heard) {
            due.push_back(std::move(pending_meta_.front().text));
            pending_meta_.pop_front();
        }
        if (!pending_meta_.empty()) {
            next = kHeardCheckLimit;
            if (const auto frame = pending_meta_.front().frame) {
                const auto frames_left = static_cast<std::int64_t>(*frame + latency - heard);
                next = std::clamp(std::chrono::milliseconds(frames_left * 1000 / kOutputRate), kHeardCheckFloor,
                                  kHeardCheckLimit);
            }
        }
    }
    // Of blocks that came due together only the newest names what is heard
    // now: the others' audio was skipped (a rejoin of the live edge drops
    // what is held) or passed by between two checks.
    if (!due.empty())
        apply_meta(std::move(due.back()));
    return next;
}

void Stream::add_sync(KorivaSync sync, std::uint32_t type, KorivaSyncProc proc, void* user)
{
    std::lock_guard lock(tags_mutex_);
    syncs_.push_back(Sync{sync, type, proc, user});
}

void Stream::queue_event(Event event)
{
    // A program that stops reading events must not make the queue grow
    // without bound: titles are only ever read as "the latest", and a
    // reconnect's reports are all alike.
    // The end of a pause for buffering is kept, or the program would show
    // buffering while the stream plays.
    const bool must_keep =
        event.kind == EventKind::End || (event.kind == EventKind::Buffering && event.data == KORIVA_BUFFERING_RESUMED);
    if (must_keep || events_.size() < 64)
        events_.push_back(event);
    state_changed_.notify_all();
}

void Stream::post_end()
{
    std::lock_guard lock(state_mutex_);
    queue_event(Event{EventKind::End, 0});
}

void Stream::post_reconnect(std::uint32_t data)
{
    std::lock_guard lock(state_mutex_);
    queue_event(Event{EventKind::Reconnect, data});
}

void Stream::post_buffering(std::uint32_t data)
{
    std::lock_guard lock(state_mutex_);
    queue_event(Event{EventKind::Buffering, data});
}

void Stream::post_line_rate(std::uint32_t data)
{
    std::lock_guard lock(state_mutex_);
    queue_event(Event{EventKind::LineRate, data});
}

void Stream::call_syncs(std::uint32_t type, std::uint32_t data)
{
    std::vector<Sync> syncs;
    {
        std::lock_guard lock(tags_mutex_);
        syncs = syncs_;
    }
    for (const Sync& sync : syncs) {
        if (aborted.load())
            return;
        if (sync.type != type)
            continue;
        UserCallScope in_user_code;
        sync.proc(sync.handle, handle, data, sync.user);
    }
}

bool Stream::run_events()
{
    std::optional<std::chrono::milliseconds> check_in;  // metadata waits to be heard
    for (;;) {
        if (check_in)
            check_in = apply_heard_metadata();
        Event event{EventKind::Meta, 0};
        {
            std::unique_lock lock(state_mutex_);
            const auto ready = [this] { return !events_.empty() || aborted.load(); };
            if (check_in) {
                state_changed_.wait_for(lock, *check_in, ready);
            } else {
                // Woken by an event, or by metadata that starts waiting.
                state_changed_.wait(lock, [&] { return ready() || has_pending_meta(); });
                if (has_pending_meta())
                    check_in = kHeardCheckFloor;
            }
            if (aborted.load())
                return false;
            if (events_.empty())
                continue;
            event = events_.front();
            events_.pop_front();
        }
        switch (event.kind) {
        case EventKind::End:
            ended.store(true);
            return true;
        case EventKind::Meta:
            // A title found due just before a stop would otherwise reach the
            // program after it, for audio the stop cut off.
            if (!behaviour.meta_when_heard || wanted())
                call_syncs(BASS_SYNC_META, 0);
            break;
        case EventKind::Reconnect:
            call_syncs(KORIVA_SYNC_RECONNECT, event.data);
            break;
        case EventKind::Buffering:
            call_syncs(KORIVA_SYNC_BUFFERING, event.data);
            break;
        case EventKind::LineRate:
            call_syncs(KORIVA_SYNC_LINE_RATE, event.data);
            break;
        }
    }
}

void Stream::drop_pending_meta()
{
    std::lock_guard lock(tags_mutex_);
    pending_meta_.clear();
}

bool Stream::has_pending_meta() const
{
    std::lock_guard lock(tags_mutex_);
    return !pending_meta_.empty();
}

}  // namespace koriva::audio
