// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening an address with the desktop's default action (normally the web
// browser), in the shape of the Windows shell call the program was written
// against. Qt's desktop services do the work.
//
// UI thread only.

#include "win_api.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace koriva::winapi {

inline constexpr int SW_SHOW = 5;

// `File` is the address to open; `Owner`, `Operation`, `Parameters`,
// `Directory` and `ShowCmd` are accepted for the call's shape and not used:
// the program only ever passes no owner, no verb, no parameters, no folder
// and SW_SHOW. Returns a value above 32 when the desktop took the address,
// as the shell does; callers do not look at it. A desktop that cannot open
// web addresses makes this a no-op.
std::intptr_t ShellExecuteW(HWND Owner, const wchar_t* Operation, const wchar_t* File, const wchar_t* Parameters,
                            const wchar_t* Directory, int ShowCmd);

// Tests only: while a hook is set, ShellExecuteW hands it the address instead
// of the desktop. The hook may throw, to stand for a shell that fails.
using ShellOpenHook = std::function<void(const QString& address)>;
void SetShellOpenHookForTesting(ShellOpenHook hook);

}  // namespace koriva::winapi
