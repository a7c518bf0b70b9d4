// SPDX-License-Identifier: GPL-3.0-or-later
// Synchronous window messages across threads.
//
// A sender on another thread queues a record that lives on its own stack,
// wakes the window's thread with a queued call and sleeps until the record is
// marked done. The window's thread takes records off the queue whenever its
// event loop runs (modal loops included), runs the window procedure and marks
// them done. A record that has been taken keeps its sender waiting until the
// procedure returns, so any text the record points to stays valid while the
// procedure reads it; a record not yet taken is simply dropped when the
// window closes, and its sender returns at once.
#include "window_port.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace koriva::winapi {

namespace {

struct PendingSend {
    TMessage message;
    bool taken = false;  // written under PortState::lock
    bool done = false;   // written under PortState::lock
};

}  // namespace

struct PortState {
    HWND handle = 0;
    std::thread::id uiThread;
    QPointer<QWidget> window;     // UI thread only
    QObject* receiver = nullptr;  // set once; alive until closed is set
    WindowPort::WindowProc proc;  // UI thread only

    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    bool closed = false;
    std::deque<PendingSend*> queue;

    void deliverQueued();
};

namespace {

// Handle -> port. The senders look their window up here, so a handle of a
// destroyed window is simply not found.
struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<PortState>> ports;
    HWND lastHandle = 0;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<PortState> find(HWND hwnd)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.ports.find(hwnd);
    return it == r.ports.end() ? nullptr : it->second;
}

}  // namespace

void PortState::deliverQueued()
{
    for (;;) {
        std::unique_lock guard(lock);
        if (closed || queue.empty())
            return;
        PendingSend* send = queue.front();
        queue.pop_front();
        send->taken = true;
        TMessage message = send->message;
        guard.unlock();

        if (proc)
            proc(message);

        guard.lock();
        send->message.Result = message.Result;
        send->done = true;
        changed.notify_all();
    }
}

WindowPort::WindowPort(QWidget* window, WindowProc proc) : state_(std::make_shared<PortState>())
{
    state_->uiThread = std::this_thread::get_id();
    state_->window = window;
    state_->receiver = window;
    state_->proc = std::move(proc);
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    do {
        ++r.lastHandle;
    } while (r.lastHandle == 0 || r.ports.count(r.lastHandle) != 0);
    state_->handle = r.lastHandle;
    r.ports.emplace(state_->handle, state_);
}

WindowPort::~WindowPort()
{
    close();
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.ports.erase(state_->handle);
}

HWND WindowPort::Handle() const
{
    return state_->handle;
}

void WindowPort::close()
{
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    state_->queue.clear();
    state_->changed.notify_all();
}

QWidget* WindowOf(HWND hwnd)
{
    auto port = find(hwnd);
    if (!port || port->uiThread != std::this_thread::get_id())
        return nullptr;
    return port->window.data();
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<PortState> port = find(hwnd);
    if (!port)
        return 0;

    if (port->uiThread == std::this_thread::get_id()) {
        {
            std::lock_guard guard(port->lock);
            if (port->closed)
                return 0;
        }
        TMessage message{msg, wParam, lParam, 0};
        if (port->proc)
            port->proc(message);
        return message.Result;
    }

    PendingSend send;
    send.message = TMessage{msg, wParam, lParam, 0};
    std::unique_lock guard(port->lock);
    if (port->closed)
        return 0;
    port->queue.push_back(&send);
    // Posted while the lock is held: close() takes the same lock before the
    // window goes away, so the window is alive when this call is made.
    QMetaObject::invokeMethod(
        port->receiver,
        [weak = std::weak_ptr<PortState>(port)] {
            if (auto state = weak.lock())
                state->deliverQueued();
        },
        Qt::QueuedConnection);
    port->changed.wait(guard, [&] { return send.done || (port->closed && !send.taken); });
    if (!send.done) {
        auto& q = port->queue;
        q.erase(std::remove(q.begin(), q.end(), &send), q.end());
        return 0;
    }
    return send.message.Result;
}

}  // namespace koriva::winapi
