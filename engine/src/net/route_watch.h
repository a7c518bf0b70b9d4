// SPDX-License-Identifier: GPL-3.0-or-later
// Hears the machine's network change: a default route or a usable address
// that comes or goes (rtnetlink's route and address groups). After a switch
// of networks the playing connection's path is usually dead without a word,
// and this is the earliest sign of it. Owned and read by one stream's
// network thread; the socket never blocks.
#pragma once

#include <set>
#include <string>

namespace koriva::audio {

class RouteWatch {
public:
    RouteWatch();
    ~RouteWatch();
    RouteWatch(const RouteWatch&) = delete;
    RouteWatch& operator=(const RouteWatch&) = delete;

    // True when a default route or an address came or went since the last
    // call. Refreshed lifetimes of what is already known (IPv6 announces
    // them again every few minutes) are no change.
    bool changed();

private:
    void read_dump(int type);
    // Reads what is queued; true when it changed what is known.
    bool drain(bool dumping);
    // Of one message: true when it changed what is known.
    bool note(const void* message, unsigned length);

    int fd_ = -1;
    bool dump_done_ = false;       // the kernel ended the dump being read
    std::set<std::string> known_;  // default routes and addresses, as keys of their identifying fields
};

}  // namespace koriva::audio
