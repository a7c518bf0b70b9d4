// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving end of SendMessageW for one window. The window creates it,
// which gives the window its handle; destroying it (or close()) makes every
// waiting and later send to that handle return at once.
#pragma once

#include "win_api.h"

#include <functional>
#include <memory>

class QWidget;

namespace koriva::winapi {

struct PortState;

class WindowPort {
public:
    using WindowProc = std::function<void(TMessage&)>;

    // `window` lives on the calling (UI) thread; `proc` is called there for
    // every message sent to the handle.
    WindowPort(QWidget* window, WindowProc proc);
    ~WindowPort();
    WindowPort(const WindowPort&) = delete;
    WindowPort& operator=(const WindowPort&) = delete;

    [[nodiscard]] HWND Handle() const;

    // From now on sends to this window return at once; senders that are
    // still queued are released. A message whose handling has already begun
    // keeps its sender waiting until that handling returns, so the sender's
    // buffers stay valid for as long as the window procedure reads them.
    void close();

private:
    std::shared_ptr<PortState> state_;
};

// The window registered under `hwnd`, or null (UI thread only).
QWidget* WindowOf(HWND hwnd);

}  // namespace koriva::winapi
