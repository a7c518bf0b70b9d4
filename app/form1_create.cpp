// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and release of the audio engine, and the error box.
#include "form1.h"

#include "engine_startup.h"
#include "program_exit.h"
#include "shared_state.h"
#include "window_port.h"

#include <string>

namespace {

// A start-up that ends on an engine failure must not look like success.
constexpr int kStartupFailed = 1;

}  // namespace

void ShowErrorBox(const QString& message, std::int32_t code)
{
    // The message "Can't play the stream" with code 2 becomes that text, a line break and "(error
    // code: 2)".
    const QString text = message + QStringLiteral("\r\n") + QStringLiteral("(error code: ") + QString::number(code) +
                         QStringLiteral(")");
    // Kept in a variable because the box is handed a pointer into it, which must stay valid until
    // the box closes.
    const std::wstring wide = text.toStdWString();
    koriva::winapi::MessageBoxW(win.load(), wide.c_str(), nullptr, koriva::winapi::MB_OK);
}

void Error(const QString& message)
{
    ShowErrorBox(message, koriva::playback::EngineErrorCode());
}

void TForm1::FormCreate()
{
    using koriva::playback::EngineStart;
    // The engine is given the port's handle, so the constructor must have made port_ before it
    // calls this.
    switch (koriva::playback::StartEngine(port_->Handle())) {
    case EngineStart::kStarted:
        break;
    case EngineStart::kWrongVersion:
        koriva::winapi::MessageBoxW(0, L"An incorrect version of BASS.DLL was loaded", nullptr,
                                    koriva::winapi::MB_ICONERROR);
        koriva::app::EndProcess(kStartupFailed);
        break;
    // Going through Error() adds the engine's code to the text, which the version case leaves out.
    case EngineStart::kNoDevice:
        Error(QStringLiteral("Can't initialize device"));
        koriva::app::EndProcess(kStartupFailed);
        break;
    }
}

// The destructor closes the port and stops the level timer before this call, so no tick asks for
// levels once the engine is released.
void TForm1::FormDestroy()
{
    koriva::playback::StopEngine();
}
