// SPDX-License-Identifier: GPL-3.0-or-later
// The few operating-system calls the player is written against, carried over
// to Qt: synchronous window messages, message boxes, the beep and thread
// start. Everything else in the program talks to these and never to Qt's
// threading directly, so the rules about who waits for whom live here.
#pragma once

#include <cstdint>

namespace koriva::winapi {

// A window handle: a plain 32-bit word, so it can be shared between threads
// in a lock-free atomic. 0 is "no window".
using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// The message record a window procedure gets by reference.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr int IDOK = 1;

// Delivers a message to the window procedure of `hwnd` and returns its
// result. Called on the window's own thread it calls the procedure directly;
// from any other thread it waits until the window's thread has handled it,
// which that thread does whenever it runs an event loop, modal loops
// included. Once the window is being destroyed (or for an unknown handle)
// the call returns 0 at once, and so do sends that were still waiting.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A modal message box with one OK button. `owner` 0 means no owner window;
// a null caption gives the title "Error". The text is shown as plain text.
// UI thread only.
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// The desktop's beep (type 0 = the default sound).
bool MessageBeep(UINT type);

// Starts `proc(arg)` on a new detached thread and returns a non-zero handle
// for it, or 0 when no thread could be started. Nobody waits for the thread.
using ThreadProc = std::int32_t (*)(const char* arg);
std::uint32_t StartThread(ThreadProc proc, const char* arg);

// --- test hooks -----------------------------------------------------------
// Called instead of nothing each time MessageBeep runs (tests count beeps).
using BeepHook = void (*)();
void SetBeepHookForTesting(BeepHook hook);

}  // namespace koriva::winapi
