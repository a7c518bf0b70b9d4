// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/route_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace koriva::audio {
namespace {

// The kernel answers a dump at once; this only bounds a kernel that doesn't.
constexpr int kDumpWaitMs = 200;
constexpr int kDumpTurns = 64;

constexpr std::size_t kHeaderLength = NLMSG_ALIGN(sizeof(nlmsghdr));

// The fixed part `Body` after a message's header (the length is checked).
template <typename Body>
Body body_of(const nlmsghdr* message)
{
    Body body{};
    std::memcpy(&body, reinterpret_cast<const char*>(message) + kHeaderLength, sizeof body);
    return body;
}

// The attributes after a message's fixed part `Body`.
template <typename Body>
struct Attributes {
    const char* begin = nullptr;
    std::size_t length = 0;
};

template <typename Body>
Attributes<Body> attributes_of(const nlmsghdr* message)
{
    const std::size_t fixed = kHeaderLength + NLMSG_ALIGN(sizeof(Body));
    if (message->nlmsg_len < fixed)
        return {};
    return {reinterpret_cast<const char*>(message) + fixed, message->nlmsg_len - fixed};
}

// The payload of attribute `type`, or null (then `size` is 0).
template <typename Body>
const char* find_attribute(const Attributes<Body>& attrs, unsigned short type, std::size_t& size)
{
    std::size_t at = 0;
    size = 0;
    while (at + sizeof(rtattr) <= attrs.length) {
        rtattr attr{};
        std::memcpy(&attr, attrs.begin + at, sizeof attr);
        if (attr.rta_len < sizeof(rtattr) || at + attr.rta_len > attrs.length)
            return nullptr;
        if (attr.rta_type == type) {
            size = attr.rta_len - RTA_LENGTH(0);
            return attrs.begin + at + RTA_LENGTH(0);
        }
        at += RTA_ALIGN(attr.rta_len);
    }
    return nullptr;
}

template <typename Body>
void append_attribute(std::string& key, const Attributes<Body>& attrs, unsigned short type)
{
    std::size_t size = 0;
    if (const char* data = find_attribute(attrs, type, size))
        key.append(data, size);
}

template <typename T>
void append_value(std::string& key, T value)
{
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

RouteWatch::RouteWatch()
{
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        return;  // no rtnetlink here: only silence tells of a dead path then
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    // What is there now is no change; only what differs from it is.
    read_dump(RTM_GETADDR);
    read_dump(RTM_GETROUTE);
}

RouteWatch::~RouteWatch()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RouteWatch::changed()
{
    return fd_ >= 0 && drain(false);
}

void RouteWatch::read_dump(int type)
{
    struct {
        nlmsghdr header;
        rtmsg body;  // as long as ifaddrmsg and longer, all zero: every family
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = static_cast<unsigned short>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = static_cast<unsigned>(type);
    if (send(fd_, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request))
        return;
    dump_done_ = false;
    for (int turn = 0; turn < kDumpTurns && !dump_done_; ++turn) {
        pollfd waiting{fd_, POLLIN, 0};
        if (poll(&waiting, 1, kDumpWaitMs) <= 0)
            return;
        drain(true);
    }
}

bool RouteWatch::drain(bool dumping)
{
    alignas(nlmsghdr) std::array<char, 16384> buffer{};
    bool any = false;
    for (;;) {
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            // The kernel dropped news it had no room for: some change came.
            if (errno == ENOBUFS)
                any = true;
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            return any;  // EAGAIN: all read
        }
        if (got == 0)
            return any;
        const auto end = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= end;) {
            const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data() + at);
            if (message->nlmsg_len < sizeof(nlmsghdr) || at + message->nlmsg_len > end)
                break;
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                dump_done_ = true;
            else if (note(message, message->nlmsg_len) && !dumping)
                any = true;
            at += NLMSG_ALIGN(message->nlmsg_len);
        }
        if (dumping)
            return any;
    }
}

bool RouteWatch::note(const void* data, unsigned length)
{
    const auto* message = static_cast<const nlmsghdr*>(data);
    std::string key;
    bool added = false;
    switch (message->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        if (length < kHeaderLength + sizeof(ifaddrmsg))
            return false;
        const auto address = body_of<ifaddrmsg>(message);
        // Loopback and link-local addresses carry no station's traffic.
        if (address.ifa_scope >= RT_SCOPE_LINK)
            return false;
        const auto attrs = attributes_of<ifaddrmsg>(message);
        added = message->nlmsg_type == RTM_NEWADDR;
        // An address still being checked for duplicates can't be used yet:
        // it counts once the check is over.
        if (added && (address.ifa_flags & IFA_F_TENTATIVE) != 0)
            return false;
        key = "a";
        append_value(key, address.ifa_family);
        append_value(key, address.ifa_index);
        append_value(key, address.ifa_prefixlen);
        std::size_t size = 0;
        append_attribute(key, attrs, find_attribute(attrs, IFA_LOCAL, size) != nullptr ? IFA_LOCAL : IFA_ADDRESS);
        break;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        if (length < kHeaderLength + sizeof(rtmsg))
            return false;
        const auto route = body_of<rtmsg>(message);
        // Only the default route of the main table decides where a new
        // connection goes.
        if (route.rtm_dst_len != 0 || route.rtm_table != RT_TABLE_MAIN || route.rtm_type != RTN_UNICAST)
            return false;
        const auto attrs = attributes_of<rtmsg>(message);
        added = message->nlmsg_type == RTM_NEWROUTE;
        key = "r";
        append_value(key, route.rtm_family);
        key += '|';
        append_attribute(key, attrs, RTA_OIF);
        key += '|';
        append_attribute(key, attrs, RTA_GATEWAY);
        key += '|';
        append_attribute(key, attrs, RTA_PRIORITY);
        break;
    }
    default:
        return false;
    }
    if (added)
        return known_.insert(std::move(key)).second;
    return known_.erase(key) > 0;
}

}  // namespace koriva::audio
