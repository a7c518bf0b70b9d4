// Everything one stream's threads share: the open handshake, the abort flag,
// the download buffer and the voice, the tags, the syncs and the queue of
// events that the stream's event thread delivers (`run_events` is that
// thread's body; net/network_thread.h says who starts it).
#pragma once

#include "buffer/byte_ring.h"
#include "koriva_audio.h"
#include "output/voice.h"
#include "protocol/format_sniff.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace koriva::audio {

// Lets any thread wake the network thread out of curl's poll.
class NetWaker {
public:
    void attach(CURLM* multi);  // network thread, before polling
    void detach();              // network thread, before cleaning the handle up
    void wake();                // any thread

private:
    std::mutex mutex_;
    CURLM* multi_ = nullptr;  // protected by mutex_
};

class Stream {
public:
    enum class OpenState { Pending, Opened, Failed };

    Stream(KorivaStream handle, std::uint32_t flags, KorivaDownloadProc proc, void* user);

    const KorivaStream handle;
    const std::uint32_t flags;
    const KorivaDownloadProc download_proc;  // may be null
    void* const download_user;

    // --- abort: set once by a free, read by every thread of the stream ---
    std::atomic<bool> aborted{false};
    void abort();
    // Sleeps up to `limit` unless aborted; true when aborted.
    bool sleep_unless_aborted(std::chrono::milliseconds limit);

    // --- open handshake: the network thread publishes, the opener waits ---
    void publish_open(OpenState state, std::int32_t error);
    // Returns once the network thread decided or the stream was aborted (then
    // Failed with KORIVA_ERR_ABORTED).
    std::pair<OpenState, std::int32_t> wait_open();

    // --- data path ---
    ByteRing download;                                      // network thread -> decode thread
    const std::shared_ptr<Voice> voice = std::make_shared<Voice>();  // decode thread -> mixer
    std::atomic<bool> connected{false};                     // written by the network thread
    std::atomic<bool> ended{false};                         // written by the event thread
    // Written by the network thread before the decode thread starts; immutable after.
    protocol::Container container = protocol::Container::Unknown;
    NetWaker net_waker;

    // --- tags: written by the network thread, read by any thread ---
    void set_header_lists(std::optional<std::vector<std::string>> http, std::optional<std::vector<std::string>> icy);
    // The list packed as zero-terminated lines closed by an empty one; or the
    // META text. Nullopt when the stream has no such tag.
    std::optional<std::string> tag_text(std::uint32_t type) const;
    // Network thread: a non-empty metadata block arrived.
    void metadata_arrived(std::string text);

    // --- syncs and events ---
    KorivaSync add_meta_sync(KorivaSyncProc proc, void* user);
    void post_end();     // decode thread: the last sample has been played
    void run_events();   // event thread body

private:
    struct Sync {
        KorivaSync handle;
        KorivaSyncProc proc;
        void* user;
    };
    enum class Event { Meta, End };

    mutable std::mutex tags_mutex_;
    std::optional<std::string> http_tags_;  // protected by tags_mutex_
    std::optional<std::string> icy_tags_;   // protected by tags_mutex_
    std::optional<std::string> meta_;       // protected by tags_mutex_
    std::vector<Sync> syncs_;               // protected by tags_mutex_

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    OpenState open_state_ = OpenState::Pending;  // protected by state_mutex_
    std::int32_t open_error_ = KORIVA_OK;        // protected by state_mutex_
    std::deque<Event> events_;                   // protected by state_mutex_
};

}  // namespace koriva::audio
