// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/net_settings.h"

#include "core/no_destructor.h"
#include "koriva_audio.h"

#include <mutex>

namespace koriva::audio {
namespace {

// Kept from one BASS_Init to the next, as the program sets them once.
struct Options {
    std::mutex mutex;      // protects what follows
    NetSettings settings;  // written by BASS_SetConfig(Ptr), read by opens
};

Options& options()
{
    // Built on the first call; should two threads come at once, the language makes one wait until
    // the other has built it.
    static NoDestructor<Options> instance;
    return instance.get();
}

}  // namespace

std::int32_t set_option(std::uint32_t option, std::uint32_t value)
{
    Options& o = options();
    std::lock_guard lock(o.mutex);
    switch (option) {
    case BASS_CONFIG_NET_PREBUF:
        // Checked before the store, so a refused value leaves the old one standing: 100 is taken,
        // 101 is not.
        if (value > 100)
            return KORIVA_ERR_PARAM;
        o.settings.prebuf_percent = value;
        return KORIVA_OK;
    case BASS_CONFIG_NET_PLAYLIST:
        // 1 and 2 are both stored as true; the difference between them is not kept.
        if (value > 2)
            return KORIVA_ERR_PARAM;
        o.settings.follow_playlists = value != 0;
        return KORIVA_OK;
    case KORIVA_CONFIG_NET_RECONNECT:
    case KORIVA_CONFIG_META_HEARD:
        // One check serves both options; the conditional below then yields the field itself, so
        // the assignment lands in the chosen one.
        if (value > 1)
            return KORIVA_ERR_PARAM;
        (option == KORIVA_CONFIG_NET_RECONNECT ? o.settings.reconnect : o.settings.meta_when_heard) = value != 0;
        return KORIVA_OK;
    case KORIVA_CONFIG_NET_HEDGE:
        if (value > 1)
            return KORIVA_ERR_PARAM;
        o.settings.hedge = value != 0;
        return KORIVA_OK;
    case KORIVA_CONFIG_NET_BUFFER:
        // Milliseconds, both ends included. At 128 kbit/s, 5000 gives a buffer of 16000 * 5000 /
        // 1000 = 80000 bytes.
        if (value < 500 || value > 30000)
            return KORIVA_ERR_PARAM;
        o.settings.buffer_ms = value;
        return KORIVA_OK;
    case KORIVA_CONFIG_QUALITY_WATCH:
        if (value > 1)
            return KORIVA_ERR_PARAM;
        o.settings.quality_watch = value != 0;
        return KORIVA_OK;
    case KORIVA_CONFIG_REBUFFER:
    case KORIVA_CONFIG_LIVE_EDGE:
    case KORIVA_CONFIG_CROSSFADE:
        // Crossfade is the conditional's last branch, without a test of its own: another label
        // added to this group would write it unless it gets one.
        if (value > 1)
            return KORIVA_ERR_PARAM;
        (option == KORIVA_CONFIG_REBUFFER    ? o.settings.rebuffer
         : option == KORIVA_CONFIG_LIVE_EDGE ? o.settings.live_edge
                                             : o.settings.crossfade) = value != 0;
        return KORIVA_OK;
    default:
        return KORIVA_ERR_NOT_AVAILABLE;
    }
}

std::int32_t set_option_ptr(std::uint32_t option, const void* value)
{
    if (option != BASS_CONFIG_NET_PROXY)
        return KORIVA_ERR_NOT_AVAILABLE;
    std::string proxy;
    if (value != nullptr) {
        // Bounded: the value comes from a text field of at most a hundred characters.
        const char* text = static_cast<const char*>(value);
        // Stops at the terminator or after 1024 characters, whichever comes first; a longer text
        // is cut without an error.
        for (std::size_t i = 0; i < 1024 && text[i] != '\0'; ++i)
            proxy.push_back(text[i]);
    }
    Options& o = options();
    std::lock_guard lock(o.mutex);
    // Null arrives here as an empty string, so after any call the field holds a value and is no
    // longer nullopt.
    o.settings.proxy = std::move(proxy);
    return KORIVA_OK;
}

NetSettings current_net_settings()
{
    Options& o = options();
    std::lock_guard lock(o.mutex);
    // The copy is made before the lock is released, so it never mixes fields from before and after
    // a change.
    return o.settings;
}

}  // namespace koriva::audio
