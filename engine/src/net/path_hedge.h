// SPDX-License-Identifier: GPL-3.0-or-later
// A second connection to the address that is playing, made while the first
// is kept, so that a dead path is left long before the buffer runs dry.
// After a switch of networks the old connection is usually dead without a
// word (its packets are simply lost: no close, no error), and waiting for
// its no-byte limit would play the buffer out first. A live station sends
// without pause, so a connection silent for a second and a half is suspect,
// and so is one silent for less while the buffer's playing time has fallen
// below what a new connection of this stream took to bring audio (a small
// buffer plays out before the second and a half are up); a change of the
// machine's routes or addresses (route_watch.h) is a reason to try at once.
//
// The try wins once its answer is audio of the stream's own format and the
// playing connection stayed silent meanwhile (after a network change it wins
// in any case: the old path is the one going away); the caller then splices
// it onto what is held, as after a reconnect. A playing connection that
// delivers again first keeps playing and the try is closed: a connection
// that was only slow costs one request. At most one try is in flight, and
// a failed one counts as a reconnect try: the next waits the reconnect's
// next wait. Network thread only.
#pragma once

#include "net/http_request.h"
#include "net/route_watch.h"
#include "protocol/format_sniff.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace koriva::audio {

class Stream;

class PathHedge {
public:
    using Clock = std::chrono::steady_clock;
    // The wait before the next try after a failed one; counts the try.
    using FailedTryWait = std::function<std::chrono::milliseconds()>;

    PathHedge(Stream& stream, const NetSettings& settings, StreamTail& tail, FailedTryWait failed_try_wait);

    // How long the playing connection's socket may be waited for this turn:
    // while a try is in flight, its socket is the one waited on.
    [[nodiscard]] std::chrono::milliseconds playing_wait(std::chrono::milliseconds usual) const;

    // One turn, after the playing connection was pumped: starts a try when
    // one is due, moves one in flight on, and returns it once it has won.
    // `url` is the address the playing connection's audio came from;
    // `container` the stream's format.
    std::unique_ptr<HttpRequest> step(const HttpRequest& playing, const std::string& url,
                                      protocol::Container container);

    // The playing connection ended on its own: a try in flight is closed
    // (the reconnect that follows makes its own).
    void drop_try();

    // Bytes of the stream a second of its sound takes (its bitrate).
    void set_byte_rate(std::size_t bytes_per_second) { bytes_per_second_ = bytes_per_second; }
    // A connection of this stream brought audio this long after its request.
    void connected(Clock::duration to_first_audio);

private:
    enum class Reason { Silence, NetworkChange };
    enum class Verdict { Pending, Won, Failed };

    void start(const HttpRequest& playing, const std::string& url, Reason reason);
    [[nodiscard]] Verdict judge(protocol::Container container) const;
    // The buffered sound is about to run out before a new connection could
    // bring more.
    [[nodiscard]] bool buffer_low() const;
    void end_try(const HttpRequest& playing);

    Stream& stream_;
    const NetSettings& settings_;
    StreamTail& tail_;
    FailedTryWait failed_try_wait_;
    RouteWatch routes_;
    std::unique_ptr<HttpRequest> try_;
    Reason reason_ = Reason::Silence;
    bool change_pending_ = false;         // a network change not yet answered by a try
    Clock::time_point silent_since_{};    // the playing connection's last byte when the try began
    Clock::time_point spell_answered_{};  // a silence already answered by a try that lost
    Clock::time_point not_before_{};      // after a failed try, the reconnect's wait
    std::size_t bytes_per_second_ = 0;    // 0 until the stream began
    // The times to first audio of the stream's latest connections; the
    // slowest of them is what a new one is expected to take.
    std::array<Clock::duration, 4> connects_{};
    std::size_t next_connect_ = 0;
};

}  // namespace koriva::audio
