// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/net_waker.h"

namespace koriva::audio {

void NetWaker::attach(CURLM* multi)
{
    std::lock_guard lock(mutex_);
    multi_ = multi;
}

void NetWaker::detach(CURLM* multi)
{
    std::lock_guard lock(mutex_);
    if (multi_ == multi)
        multi_ = nullptr;
}

void NetWaker::wake()
{
    // Held across the wakeup too: detach waits for it, so the handle can't be cleaned up while
    // curl is still using it.
    std::lock_guard lock(mutex_);
    if (multi_ != nullptr)
        curl_multi_wakeup(multi_);
}

}  // namespace koriva::audio
