// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_execute.h"

#include <QDesktopServices>
#include <QUrl>

#include <utility>

namespace koriva::winapi {
namespace {

// Written by tests between runs of the UI code; read on the UI thread.
ShellOpenHook& testHook()
{
    static ShellOpenHook hook;
    return hook;
}

constexpr std::intptr_t kOpened = 42;         // anything above 32 means success
constexpr std::intptr_t kNoAssociation = 31;  // the shell's "no application" answer

}  // namespace

std::intptr_t ShellExecuteW(HWND Owner, const wchar_t* Operation, const wchar_t* File, const wchar_t* Parameters,
                            const wchar_t* Directory, int ShowCmd)
{
    static_cast<void>(Owner);
    static_cast<void>(Operation);
    static_cast<void>(Parameters);
    static_cast<void>(Directory);
    static_cast<void>(ShowCmd);
    if (File == nullptr) {
        return kNoAssociation;
    }
    const QString address = QString::fromWCharArray(File);
    if (const ShellOpenHook& hook = testHook()) {
        hook(address);
        return kOpened;
    }
    // StrictMode: the address is one of our own fixed ones, never tolerated
    // into shape.
    return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode)) ? kOpened : kNoAssociation;
}

void SetShellOpenHookForTesting(ShellOpenHook hook)
{
    testHook() = std::move(hook);
}

}  // namespace koriva::winapi
