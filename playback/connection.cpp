// SPDX-License-Identifier: GPL-3.0-or-later
// Threads started here:
//   koriva-connect: the connection worker (OpenURL). At most one runs at a
//   time; it opens a stream, pre-buffers it, reports what the server sent
//   and starts playback, reporting only through player notifications.
//
// The worker never touches a control and never waits for anything but the
// window's handling of its own notifications; once the window is being
// destroyed those return at once, so a worker can never hold up shutdown.
#include "connection.h"

#include "buffering_reporting.h"
#include "figures.h"
#include "header_pass.h"
#include "koriva_audio.h"
#include "player_notification.h"
#include "quality_watch.h"
#include "reconnect_reporting.h"
#include "shared_state.h"
#include "station_table.h"
#include "title_tracking.h"

#include <atomic>
#include <cstdint>

#include <pthread.h>

namespace koriva::playback {

namespace {

// The stream that plays on while the worker opens and buffers its
// successor, so that a switch is heard without a gap: written by the
// worker, taken by the worker once its stream plays and by the stop command.
std::atomic<KorivaStream> outgoing{0};

// Which open's status lines the bitrate line shows: the worker numbers each
// open (writes), every stream's network thread passes its open's number to
// StatusProc (reads). A stream that plays on while its successor opens, or
// one that was replaced, may still make a connection of its own (a rejoin
// of the live edge), and its status line must not overwrite what the
// successor's headers said.
std::atomic<std::uintptr_t> statusShown{0};

constexpr std::uint32_t kOpenFlags = BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE;
static_assert(kOpenFlags == 0x940000u);

// Polls the download buffer without pausing: the synchronous buffering
// notification is the only pacing.
void preBuffer(KorivaStream stream)
{
    for (;;) {
        const auto Len = static_cast<std::uint32_t>(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
        if (Len == 0xFFFFFFFFu)
            return;
        const std::uint64_t buffered = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
        const std::uint32_t Progress = FillPercent(buffered, Len);
        Notify(kBuffering, static_cast<koriva::winapi::LPARAM>(Progress));
        if (Progress > 75)
            return;
        if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0)
            return;
    }
}

}  // namespace

void StartConnectionWorker(const char* url)
{
    // The worker's first notification can only be handled once this handler
    // has returned, so it cannot clear cthread before it is stored here.
    cthread.store(koriva::winapi::StartThread(&OpenURL, url));
}

void PlayCommand(int slot, bool directConnection)
{
    if (cthread.load() != 0) {
        koriva::winapi::MessageBeep(0);
        return;
    }
    if (directConnection) {
        BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
        return;
    }
    if (const char* url = StationUrl(slot)) {
        QualityChosen(slot);
        StartConnectionWorker(url);
    }
}

bool OutgoingRanDry(KorivaStream stream)
{
    if (stream == 0 || outgoing.load() != stream)
        return false;
    BASS_ChannelStop(stream);
    return true;
}

void StopCommand()
{
    BASS_ChannelStop(chan.load());
    BASS_ChannelStop(outgoing.exchange(0));
}

}  // namespace koriva::playback

std::int32_t OpenURL(const char* url)
{
    using namespace koriva::playback;
    pthread_setname_np(pthread_self(), "koriva-connect");

    // The stream playing now is freed once its successor plays (or failed).
    outgoing.store(chan.load());
    // Only this worker numbers opens, and at most one worker runs.
    const std::uintptr_t open = statusShown.load() + 1;
    statusShown.store(open);
    Notify(kConnecting, 0);
    // The engine only hands the user word back to StatusProc.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    void* const openWord = reinterpret_cast<void*>(open);
    // Only this worker writes chan, so `stream` and chan agree from here on.
    const KorivaStream stream = BASS_StreamCreateURL(url, 0, kOpenFlags, &StatusProc, openWord);
    chan.store(stream);
    if (stream == 0) {
        Notify(kConnectionFailed, BASS_ErrorGetCode());
    } else {
        // The line is watched from its first second: a line that can't
        // carry the stream shows it while the stream buffers.
        StartQualityWatch(stream);
        preBuffer(stream);
        HeaderPass(stream);
        StartTitleTracking(stream);
        StartReconnectReporting(stream);
        StartBufferingReporting(stream);
        // A new stream starts at the slider's volume, not at full volume.
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, volume.load());
        BASS_ChannelPlay(stream, 0);
    }
    BASS_StreamFree(outgoing.exchange(0));
    cthread.store(0);
    return 0;
}

void StatusProc(const void* buffer, std::uint32_t len, void* user)
{
    using koriva::playback::statusShown;
    if (buffer != nullptr && len == 0 && reinterpret_cast<std::uintptr_t>(user) == statusShown.load())
        koriva::playback::NotifyText(koriva::playback::kServerStatus, static_cast<const char*>(buffer));
}
