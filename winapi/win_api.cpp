// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes, the beep and thread start. SendMessageW lives in
// window_port.cpp, next to the receiving end it depends on.
#include "win_api.h"

#include "window_port.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <atomic>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace koriva::winapi {

namespace {

std::atomic<BeepHook> beepHook{nullptr};
std::atomic<std::uint32_t> lastThreadHandle{0};

QString fromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

}  // namespace

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)
{
    QWidget* parent = owner ? WindowOf(owner) : nullptr;
    // Application modal, like the system box: the owner is disabled while
    // it is open. The owner outlives the box: windows are only destroyed
    // after the event loops (this one included) have ended.
    QMessageBox box(parent);
    box.setWindowTitle(caption ? fromWide(caption) : QStringLiteral("Error"));
    box.setTextFormat(Qt::PlainText);
    // The system box breaks lines at CR LF; Qt's plain text only at LF.
    QString body = fromWide(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(body);
    box.setIcon((type & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

bool MessageBeep(UINT /*type*/)
{
    if (BeepHook hook = beepHook.load())
        hook();
    QApplication::beep();
    return true;
}

void SetBeepHookForTesting(BeepHook hook)
{
    beepHook.store(hook);
}

std::uint32_t StartThread(ThreadProc proc, const char* arg)
{
    std::uint32_t handle = lastThreadHandle.fetch_add(1) + 1;
    if (handle == 0)
        handle = lastThreadHandle.fetch_add(1) + 1;
    try {
        std::thread worker([proc, arg] { proc(arg); });
        worker.detach();
    } catch (const std::system_error&) {
        return 0;
    }
    return handle;
}

}  // namespace koriva::winapi
