// SPDX-License-Identifier: GPL-3.0-or-later
// Lets any thread wake a stream's network thread out of curl's poll: a free
// or a stop is seen at once, not after the poll's wait.
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace koriva::audio {

class NetWaker {
public:
    void attach(CURLM* multi);  // network thread, before polling
    // Network thread, before cleaning `multi` up; leaves another handle
    // attached since (a stream's second connection) as it is.
    void detach(CURLM* multi);
    void wake();  // any thread

private:
    std::mutex mutex_;
    CURLM* multi_ = nullptr;  // protected by mutex_
};

}  // namespace koriva::audio
