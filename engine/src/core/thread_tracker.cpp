// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/thread_tracker.h"

#include "core/no_destructor.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace koriva::audio {
namespace {

struct Tracker {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;       // engine threads alive; protected by mutex
    int in_user_call = 0;  // of those, inside a user callback; protected by mutex
};

Tracker& tracker()
{
    static NoDestructor<Tracker> instance;
    return instance.get();
}

void adjust(int Tracker::*field, int delta)
{
    Tracker& t = tracker();
    {
        std::lock_guard lock(t.mutex);
        t.*field += delta;
    }
    t.changed.notify_all();
}

}  // namespace

bool start_engine_thread(const std::string& name, std::function<void()> body)
{
    adjust(&Tracker::running, +1);
    try {
        std::thread thread([name, body = std::move(body)]() mutable {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            // The body's captures (shared ownership of a stream) are released
            // before the thread counts as gone.
            std::function<void()> run = std::move(body);
            run();
            run = nullptr;
            adjust(&Tracker::running, -1);
        });
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        adjust(&Tracker::running, -1);
        return false;
    }
}

UserCallScope::UserCallScope()
{
    adjust(&Tracker::in_user_call, +1);
}
UserCallScope::~UserCallScope()
{
    adjust(&Tracker::in_user_call, -1);
}

void wait_for_quiet_threads(std::chrono::milliseconds limit)
{
    Tracker& t = tracker();
    std::unique_lock lock(t.mutex);
    t.changed.wait_for(lock, limit, [&t] { return t.running - t.in_user_call <= 0; });
}

}  // namespace koriva::audio
