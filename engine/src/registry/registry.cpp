// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry/registry.h"

#include "core/no_destructor.h"
#include "core/thread_tracker.h"
#include "output/mixer.h"
#include "output/voice_flow.h"
#include "stream/stream.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace koriva::audio {
namespace {

// Shares ownership of the stream, so one found by a caller outlives its removal from the table.
struct Entry {
    std::shared_ptr<Stream> stream;
    bool open = false;  // promoted: visible to channel calls
};

struct Engine {
    std::mutex lifecycle;  // serialises BASS_Init and BASS_Free

    std::mutex registry;  // protects what follows
    bool initialized = false;
    // Set and taken away together with `initialized`, under the registry lock.
    std::unique_ptr<Mixer> mixer;
    std::map<KorivaStream, Entry> streams;

    // Never reset, so no handle is issued twice in a run.
    std::atomic<std::uint32_t> last_stream{0};
    // Counted apart from streams, so a sync and a stream may carry the same number.
    std::atomic<std::uint32_t> last_sync{0};
};

Engine& engine()
{
    // Built on the first call, once, even when several threads arrive together.
    static NoDestructor<Engine> instance;
    return instance.get();
}

// How long BASS_Free waits for stream threads that are only winding down.
constexpr std::chrono::milliseconds kWindDownLimit{2000};

}  // namespace

std::int32_t engine_init(int rate)
{
    Engine& e = engine();
    // Held to the end, so two calls cannot both pass the check below and open the device twice.
    std::lock_guard life(e.lifecycle);
    {
        std::lock_guard lock(e.registry);
        if (e.initialized)
            return KORIVA_ERR_ALREADY;
    }
    // Opened without the registry lock, so lookups need not wait for the device.
    std::unique_ptr<Mixer> mixer = Mixer::open(rate, current_device_options());
    if (!mixer)
        return KORIVA_ERR_DEVICE;
    std::lock_guard lock(e.registry);
    e.mixer = std::move(mixer);
    e.initialized = true;
    return KORIVA_OK;
}

std::int32_t engine_free()
{
    Engine& e = engine();
    std::lock_guard life(e.lifecycle);
    // The table and mixer are moved here under the lock and torn down after it is released. From
    // the swap on, lookups find nothing and openings cannot be promoted.
    std::map<KorivaStream, Entry> streams;
    std::unique_ptr<Mixer> mixer;
    {
        std::lock_guard lock(e.registry);
        if (!e.initialized)
            return KORIVA_ERR_NOT_INIT;
        e.initialized = false;
        streams.swap(e.streams);
        mixer = std::move(e.mixer);
    }
    // All streams are told to stop before the wait, so their threads wind down side by side within
    // the one limit.
    for (auto& [handle, entry] : streams)
        entry.stream->abort();
    mixer.reset();  // closes the device; the mix runs no more
    streams.clear();
    // The lifecycle lock is still held, so a new engine_init waits for this too.
    wait_for_quiet_threads(kWindDownLimit);
    return KORIVA_OK;
}

KorivaStream next_stream_handle()
{
    // fetch_add returns the old value, so the first handle is 1 and 0 can mean no stream.
    return engine().last_stream.fetch_add(1) + 1;
}
KorivaSync next_sync_handle()
{
    return engine().last_sync.fetch_add(1) + 1;
}

std::int32_t register_opening(const std::shared_ptr<Stream>& stream)
{
    Engine& e = engine();
    std::lock_guard lock(e.registry);
    if (!e.initialized)
        return KORIVA_ERR_NOT_INIT;
    e.streams.emplace(stream->handle, Entry{stream, false});
    return KORIVA_OK;
}

bool promote_stream(const std::shared_ptr<Stream>& stream)
{
    Engine& e = engine();
    std::lock_guard lock(e.registry);
    const auto it = e.streams.find(stream->handle);
    // The entry is gone if free_stream or engine_free ran during the opening.
    if (it == e.streams.end() || stream->aborted.load() || !e.mixer)
        return false;
    // Added under the same lock that sets `open`, so free_stream can tell from `open` whether the
    // mixer has the voice.
    e.mixer->add(stream->voice);
    it->second.open = true;
    return true;
}

std::shared_ptr<Stream> find_stream(KorivaStream handle)
{
    if (handle == 0)
        return nullptr;
    Engine& e = engine();
    std::lock_guard lock(e.registry);
    const auto it = e.streams.find(handle);
    if (it == e.streams.end() || !it->second.open)
        return nullptr;
    // The copy keeps the stream alive, but another thread may free the handle as soon as the lock
    // is released.
    return it->second.stream;
}

std::shared_ptr<Stream> find_playing_predecessor(const Stream& successor)
{
    Engine& e = engine();
    std::lock_guard lock(e.registry);
    // Walks in handle order, so of several candidates the one with the lowest handle wins.
    for (const auto& [handle, entry] : e.streams) {
        const Stream& s = *entry.stream;
        const Voice& v = *s.voice;
        if (&s == &successor || !entry.open || !s.behaviour.crossfade || !v.playing.load() || is_held(v) ||
            v.fading_out.load() || v.successor_waiting.load())
            continue;
        return entry.stream;
    }
    return nullptr;
}

void output_voices_changed()
{
    Engine& e = engine();
    std::lock_guard lock(e.registry);
    // After engine_free there is no mixer, and the call does nothing.
    if (e.mixer)
        e.mixer->voices_changed();
}

bool free_stream(KorivaStream handle)
{
    if (handle == 0)
        return false;
    Engine& e = engine();
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(e.registry);
        const auto it = e.streams.find(handle);
        if (it == e.streams.end())
            return false;
        // Moved out before the erase, so the stream outlives its entry and is not destroyed under
        // the registry lock.
        stream = std::move(it->second.stream);
        const bool was_open = it->second.open;
        e.streams.erase(it);
        stream->voice->playing.store(false);
        // A stream still opening was not given to the mixer yet, so there is nothing to remove.
        if (was_open && e.mixer)
            e.mixer->remove(stream->voice);
    }
    // Called after the lock is released, so other registry calls are not held up by it.
    stream->abort();
    return true;
}

}  // namespace koriva::audio
