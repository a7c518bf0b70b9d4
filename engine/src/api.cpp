// SPDX-License-Identifier: GPL-3.0-or-later
// The fifteen operations of the C interface. Each one sets the calling
// thread's error code; none holds a lock while user code runs, and none waits
// for a callback.
#include "core/error.h"
#include "koriva_audio.h"
#include "lifecycle/stream_threads.h"
#include "net/net_settings.h"
#include "output/device_settings.h"
#include "output/voice_flow.h"
#include "protocol/playlist.h"
#include "registry/registry.h"
#include "stream/handover.h"
#include "stream/stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

using namespace koriva::audio;

namespace {

constexpr std::uint64_t kPositionFailed = ~std::uint64_t{0};
constexpr std::uint32_t kLevelFailed = ~std::uint32_t{0};
constexpr std::chrono::milliseconds kPrebufPoll{20};
// The mixer's 50 ms fade, and one refill of the device's queue after it.
constexpr std::chrono::milliseconds kFadeOutWait{100};

// The caller's own copy of a returned text: valid until this thread's next
// BASS_ChannelGetTags, whatever other threads do to the stream meanwhile.
thread_local std::string t_tags_copy;

void global_setup()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Addresses longer than the parsers take are not addresses a station hands out.
bool copy_url(const char* url, std::string& out)
{
    for (std::size_t i = 0; i < koriva::protocol::kMaxUrlLength; ++i) {
        if (url[i] == '\0')
            return true;
        out.push_back(url[i]);
    }
    return false;
}

// With pre-buffering asked for, the open waits until the buffer is that full
// or the server closed.
void wait_for_prebuffer(Stream& stream, std::uint32_t percent)
{
    const std::size_t capacity = stream.download.capacity();
    while (percent > 0 && capacity > 0 && !stream.aborted.load() && stream.connected.load() &&
           stream.download.held() * 100 < capacity * percent) {
        stream.sleep_unless_aborted(kPrebufPoll);
    }
}

// A playing stream that crossfades is heard fading out before it goes: the
// free waits that long (never for a callback or a lock held elsewhere).
// One that hands over to a successor plays until it has begun to.
void fade_out_before_free(Stream& stream)
{
    if (!stream.behaviour.crossfade || !stream.voice->playing.load())
        return;
    wait_for_handover(stream);
    if (stream.voice->fading_out.exchange(true) && !stream.voice->handed_over.load())
        return;
    std::this_thread::sleep_for(kFadeOutWait);
}

}  // namespace

extern "C" {

KorivaBool BASS_Init(int32_t device, uint32_t freq, uint32_t /*flags*/, void* /*win*/, const void* /*clsid*/)
{
    if (device != -1 && device != 1)
        return fail(KORIVA_ERR_DEVICE, 0);
    if (freq == 0 || freq > 192000)
        return fail(KORIVA_ERR_PARAM, 0);
    global_setup();
    const std::int32_t code = engine_init(static_cast<int>(freq));
    set_error(code);
    return code == KORIVA_OK ? 1 : 0;
}

KorivaBool BASS_Free(void)
{
    const std::int32_t code = engine_free();
    set_error(code);
    return code == KORIVA_OK ? 1 : 0;
}

KorivaBool BASS_SetConfig(uint32_t option, uint32_t value)
{
    const std::int32_t code = is_device_option(option) ? set_device_option(option, value) : set_option(option, value);
    set_error(code);
    return code == KORIVA_OK ? 1 : 0;
}

KorivaBool BASS_SetConfigPtr(uint32_t option, const void* value)
{
    const std::int32_t code = set_option_ptr(option, value);
    set_error(code);
    return code == KORIVA_OK ? 1 : 0;
}

int32_t BASS_ErrorGetCode(void)
{
    return last_error();
}

KorivaStream BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, KorivaDownloadProc proc, void* user)
{
    std::string address;
    if (url == nullptr || offset != 0)
        return fail(KORIVA_ERR_PARAM, 0u);
    if (!copy_url(url, address))
        return fail(KORIVA_ERR_PARAM, 0u);
    global_setup();
    const NetSettings settings = current_net_settings();

    const StreamBehaviour behaviour{settings.reconnect, settings.meta_when_heard, settings.rebuffer, settings.live_edge,
                                    settings.crossfade};
    auto stream = std::make_shared<Stream>(next_stream_handle(), flags, proc, user, behaviour);
    if (const std::int32_t code = register_opening(stream); code != KORIVA_OK)
        return fail(code, 0u);
    if (!start_stream_threads(stream, settings, address)) {
        free_stream(stream->handle);
        return fail(KORIVA_ERR_MEMORY, 0u);
    }
    const auto [state, code] = stream->wait_open();
    if (state == Stream::OpenState::Opened)
        wait_for_prebuffer(*stream, settings.prebuf_percent);
    if (stream->aborted.load()) {
        free_stream(stream->handle);
        return fail(KORIVA_ERR_ABORTED, 0u);
    }
    if (state != Stream::OpenState::Opened) {
        free_stream(stream->handle);
        return fail(code, 0u);
    }
    if (!promote_stream(stream)) {
        free_stream(stream->handle);
        return fail(KORIVA_ERR_ABORTED, 0u);
    }
    set_error(KORIVA_OK);
    return stream->handle;
}

KorivaBool BASS_StreamFree(KorivaStream handle)
{
    if (const auto stream = find_stream(handle))
        fade_out_before_free(*stream);
    if (!free_stream(handle))
        return fail(KORIVA_ERR_HANDLE, 0);
    set_error(KORIVA_OK);
    return 1;
}

uint64_t BASS_StreamGetFilePosition(KorivaStream handle, uint32_t mode)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, kPositionFailed);
    std::uint64_t value = 0;
    switch (mode) {
    case BASS_FILEPOS_END:
        value = stream->download.capacity();
        break;
    case BASS_FILEPOS_BUFFER:
        value = stream->download.held();
        break;
    case BASS_FILEPOS_CONNECTED:
        value = stream->connected.load() ? 1 : 0;
        break;
    default:
        return fail(KORIVA_ERR_PARAM, kPositionFailed);
    }
    set_error(KORIVA_OK);
    return value;
}

const char* BASS_ChannelGetTags(KorivaStream handle, uint32_t tags)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, static_cast<const char*>(nullptr));
    if (tags != BASS_TAG_HTTP && tags != BASS_TAG_ICY && tags != BASS_TAG_META)
        return fail(KORIVA_ERR_PARAM, static_cast<const char*>(nullptr));
    std::optional<std::string> text = stream->tag_text(tags);
    if (!text)
        return fail(KORIVA_ERR_NOT_AVAILABLE, static_cast<const char*>(nullptr));
    t_tags_copy = std::move(*text);
    set_error(KORIVA_OK);
    return t_tags_copy.c_str();
}

KorivaSync BASS_ChannelSetSync(KorivaStream handle, uint32_t type, uint64_t /*param*/, KorivaSyncProc proc, void* user)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, 0u);
    if ((type != BASS_SYNC_META && type != KORIVA_SYNC_RECONNECT && type != KORIVA_SYNC_BUFFERING &&
         type != KORIVA_SYNC_LINE_RATE) ||
        proc == nullptr)
        return fail(KORIVA_ERR_PARAM, 0u);
    const KorivaSync sync = next_sync_handle();
    stream->add_sync(sync, type, proc, user);
    set_error(KORIVA_OK);
    return sync;
}

KorivaBool BASS_ChannelPlay(KorivaStream handle, KorivaBool /*restart: a live stream plays on from now*/)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, 0);
    if (stream->ended.load())
        return fail(KORIVA_ERR_ENDED, 0);
    stream->set_stopped(false);
    // Another quality of the station taking over: the one playing now plays
    // on until the two line up.
    if (stream->behaviour.crossfade && !stream->voice->playing.load() && !is_held(*stream->voice)) {
        if (const auto predecessor = find_playing_predecessor(*stream))
            start_handover(predecessor, stream);
    }
    stream->voice->playing.store(true);
    output_voices_changed();
    set_error(KORIVA_OK);
    return 1;
}

KorivaBool BASS_ChannelStop(KorivaStream handle)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, 0);
    stream->voice->playing.store(false);
    output_voices_changed();
    stream->set_stopped(true);
    auto_free(*stream);
    set_error(KORIVA_OK);
    return 1;
}

KorivaBool BASS_ChannelSetAttribute(KorivaStream handle, uint32_t attrib, float value)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, 0);
    if (attrib != BASS_ATTRIB_VOL || std::isnan(value))
        return fail(KORIVA_ERR_PARAM, 0);
    stream->voice->volume.store(std::clamp(value, 0.0f, 1.0f));
    set_error(KORIVA_OK);
    return 1;
}

uint32_t BASS_ChannelGetLevel(KorivaStream handle)
{
    const auto stream = find_stream(handle);
    if (!stream)
        return fail(KORIVA_ERR_HANDLE, kLevelFailed);
    set_error(KORIVA_OK);
    if (!stream->voice->playing.load())
        return 0;
    return stream->voice->level.load();
}

}  // extern "C"
