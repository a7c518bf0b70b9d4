// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and release of the audio engine, and the error box.
#include "form1.h"

#include "koriva_audio.h"
#include "program_exit.h"
#include "shared_state.h"
#include "window_port.h"

#include <string>

namespace {

constexpr std::uint32_t kExpectedVersion = 0x0204;  // 2.4, in the high 16 bits

// A start-up that ends on an engine failure must not look like success.
constexpr int kStartupFailed = 1;

}  // namespace

void ShowErrorBox(const QString& message, std::int32_t code)
{
    const QString text = message + QStringLiteral("\r\n") + QStringLiteral("(error code: ") + QString::number(code) +
                         QStringLiteral(")");
    const std::wstring wide = text.toStdWString();
    koriva::winapi::MessageBoxW(win.load(), wide.c_str(), nullptr, koriva::winapi::MB_OK);
}

void Error(const QString& message)
{
    ShowErrorBox(message, BASS_ErrorGetCode());
}

void TForm1::FormCreate()
{
    win.store(port_->Handle());

    if ((BASS_GetVersion() >> 16) != kExpectedVersion) {
        koriva::winapi::MessageBoxW(0, L"An incorrect version of BASS.DLL was loaded", nullptr,
                                    koriva::winapi::MB_ICONERROR);
        koriva::app::EndProcess(kStartupFailed);
    }
    void* const handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(win.load()));
    // A desktop's sound: the player outlives a restart of the sound server
    // and holds no running stream while idle, so the device may suspend.
    BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, 1);
    BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, 1);
    if (!BASS_Init(-1, 44100, 0, handle, nullptr)) {
        Error(QStringLiteral("Can't initialize device"));
        koriva::app::EndProcess(kStartupFailed);
    }
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    // A live station: a dropped connection is made again without a sound,
    // and a title shows when its song is heard, not seconds before.
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    // A connection whose path died without a word (a switch of networks)
    // is left while the buffer still plays.
    BASS_SetConfig(KORIVA_CONFIG_NET_HEDGE, 1);
    BASS_SetConfig(KORIVA_CONFIG_META_HEARD, 1);
    // A slow line pauses cleanly instead of stuttering, sound fallen
    // behind the station is skipped, and a switch of streams crossfades.
    BASS_SetConfig(KORIVA_CONFIG_REBUFFER, 1);
    BASS_SetConfig(KORIVA_CONFIG_LIVE_EDGE, 1);
    BASS_SetConfig(KORIVA_CONFIG_CROSSFADE, 1);
}

void TForm1::FormDestroy()
{
    BASS_Free();
}
