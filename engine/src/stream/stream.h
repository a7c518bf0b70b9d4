// SPDX-License-Identifier: GPL-3.0-or-later
// Everything one stream's threads share: the open handshake, the abort and
// stop flags, the download buffer and the voice, the tags, the syncs and the
// queue of events that the stream's event thread delivers (`run_events` is
// that thread's body; lifecycle/stream_threads.h starts the threads).
#pragma once

#include "buffer/byte_ring.h"
#include "koriva_audio.h"
#include "net/net_waker.h"
#include "output/voice.h"
#include "protocol/format_sniff.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace koriva::audio {

// A start plays once the download buffer is more than this full; a pause
// for want of sound ends the same way, so that what is heard after it lasts
// as long; and a rejoin that caught up with the station keeps about this.
inline constexpr std::size_t kStartPercent = 75;

// What the program asked of a stream beyond the open's flags, as the
// options stood when the open started.
struct StreamBehaviour {
    bool reconnect = false;        // a connection that ends is made again
    bool meta_when_heard = false;  // META changes when its audio is heard
    bool rebuffer = false;         // a dry stream pauses cleanly until its buffer refills
    bool live_edge = false;        // stale sound is dropped and the station joined anew
    bool crossfade = false;        // play fades in, a free of a playing stream fades out
};

class Stream {
public:
    enum class OpenState { Pending, Opened, Failed };
    using Clock = std::chrono::steady_clock;

    Stream(KorivaStream handle, std::uint32_t flags, KorivaDownloadProc proc, void* user,
           StreamBehaviour behaviour = {});

    const KorivaStream handle;
    const std::uint32_t flags;
    const KorivaDownloadProc download_proc;  // may be null
    void* const download_user;
    const StreamBehaviour behaviour;

    // --- abort: set once by a free, read by every thread of the stream ---
    std::atomic<bool> aborted{false};
    void abort();
    // Sleeps up to `limit` unless aborted; true when aborted.
    bool sleep_unless_aborted(std::chrono::milliseconds limit);

    // --- stop: written by BASS_ChannelStop / BASS_ChannelPlay, read by the
    // network thread, which makes no new connection for a stopped stream ---
    std::atomic<bool> stopped{false};
    void set_stopped(bool value);
    // Wanted: neither freed nor stopped.
    [[nodiscard]] bool wanted() const { return !aborted.load() && !stopped.load(); }
    // Sleeps up to `limit` while the stream is wanted; true when it no longer is.
    bool sleep_while_wanted(std::chrono::milliseconds limit);

    // --- open handshake: the network thread publishes, the opener waits ---
    void publish_open(OpenState state, std::int32_t error);
    // Returns once the network thread decided or the stream was aborted (then
    // Failed with KORIVA_ERR_ABORTED).
    std::pair<OpenState, std::int32_t> wait_open();

    // --- data path ---
    ByteRing download;                   // network thread -> decode thread
    const std::shared_ptr<Voice> voice;  // decode thread -> mixer
    std::atomic<bool> connected{false};  // written by the network thread
    std::atomic<bool> ended{false};      // written by the event thread
    // When the decode thread last had sound to give (decoded, or waiting for
    // room in a full ring): written by the decode thread, read by the network
    // thread, which takes a connection that brings no sound for dead.
    std::atomic<Clock::rep> last_sound{Clock::now().time_since_epoch().count()};
    void note_sound() { last_sound.store(Clock::now().time_since_epoch().count()); }
    [[nodiscard]] Clock::time_point last_sound_at() const
    {
        return Clock::time_point(Clock::duration(last_sound.load()));
    }
    // Joining the station anew (live edge): the decode thread asks, with the
    // number of its request, and the network thread answers with the same
    // number once the buffer holds only bytes of a new connection. Each
    // counter is written by that one thread and read by the other.
    std::atomic<std::uint32_t> rejoin_asked{0};
    std::atomic<std::uint32_t> rejoin_done{0};
    [[nodiscard]] bool rejoin_pending() const { return rejoin_asked.load() != rejoin_done.load(); }
    // Whether the rejoin asked for last followed a buffer that ran dry (the
    // station or the line stopped bringing sound), not stale sound of our
    // own: written by the decode thread before it asks, read by the network
    // thread as it answers.
    std::atomic<bool> rejoin_after_dry{false};
    // Bytes the network thread dropped unread from the download buffer for a
    // rejoin (written by it while the decode thread waits for the rejoin,
    // read by the decode thread): where the decoder's count of bytes falls
    // behind the count the metadata's positions use.
    std::atomic<std::uint64_t> dropped_bytes{0};
    // Written by the network thread before the decode thread starts; immutable after.
    protocol::Container container = protocol::Container::Unknown;
    NetWaker net_waker;

    // --- tags: written by the network thread, read by any thread ---
    void set_header_lists(std::optional<std::vector<std::string>> http, std::optional<std::vector<std::string>> icy);
    // The list packed as zero-terminated lines closed by an empty one; or the
    // META text. Nullopt when the stream has no such tag.
    std::optional<std::string> tag_text(std::uint32_t type) const;
    // Network thread: a non-empty metadata block arrived; the audio after it
    // starts at `byte_position` of the bytes that went to the download buffer.
    void metadata_arrived(std::string text, std::uint64_t byte_position);
    // Network thread, when a connection is made again: its header lists
    // replace the old ones, and its own metadata will follow.
    void connection_replaced(std::optional<std::vector<std::string>> http, std::optional<std::vector<std::string>> icy);
    // Decode thread (with meta_when_heard): the frames of the audio at
    // `byte_position` go into the voice's ring at `frame`; metadata up to
    // there takes effect once that frame is heard.
    void audio_placed(std::uint64_t byte_position, std::uint64_t frame);

    // --- syncs and events ---
    void add_sync(KorivaSync sync, std::uint32_t type, KorivaSyncProc proc, void* user);
    void post_end();                          // decode thread: the last sample has been played
    void post_reconnect(std::uint32_t data);  // network thread: KORIVA_SYNC_RECONNECT's data
    void post_buffering(std::uint32_t data);  // decode thread: KORIVA_SYNC_BUFFERING's data
    void post_line_rate(std::uint32_t data);  // network thread: KORIVA_SYNC_LINE_RATE's data
    // Event thread body: delivers the events until the stream ends (true) or
    // is aborted (false).
    bool run_events();

private:
    struct Sync {
        KorivaSync handle;
        std::uint32_t type;
        KorivaSyncProc proc;
        void* user;
    };
    enum class EventKind { Meta, Reconnect, Buffering, LineRate, End };
    struct Event {
        EventKind kind;
        std::uint32_t data;
    };
    // Metadata waiting for its audio: first for the decoder to place the
    // audio (`frame` unknown), then for the device to play it.
    struct PendingMeta {
        std::string text;
        std::uint64_t byte_position;
        std::optional<std::uint64_t> frame;
    };
    void queue_event(Event event);  // with state_mutex_ held
    void apply_meta(std::string text);
    // Event thread: applies the metadata whose audio has been heard; returns
    // when to look again, nullopt when none waits any more.
    std::optional<std::chrono::milliseconds> apply_heard_metadata();
    [[nodiscard]] bool has_pending_meta() const;
    // Titles waiting for the audio of a stream that is stopped or freed are
    // dropped, not announced: the title line must not move after a stop.
    void drop_pending_meta();
    void call_syncs(std::uint32_t type, std::uint32_t data);

    mutable std::mutex tags_mutex_;
    std::optional<std::string> http_tags_;  // protected by tags_mutex_
    std::optional<std::string> icy_tags_;   // protected by tags_mutex_
    std::optional<std::string> meta_;       // protected by tags_mutex_
    std::vector<Sync> syncs_;               // protected by tags_mutex_
    std::deque<PendingMeta> pending_meta_;  // protected by tags_mutex_

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    OpenState open_state_ = OpenState::Pending;  // protected by state_mutex_
    std::int32_t open_error_ = KORIVA_OK;        // protected by state_mutex_
    std::deque<Event> events_;                   // protected by state_mutex_
};

}  // namespace koriva::audio
