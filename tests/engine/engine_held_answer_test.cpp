// SPDX-License-Identifier: GPL-3.0-or-later
// An answer held before the stream plays (HttpRequest's `pending`) that is
// told to keep only its newest bytes keeps flowing, whether it holds more
// than it keeps or less. The open pauses the transfer at its own limit, and
// a station that stalled sends its whole queue at once, so a held answer is
// usually paused just as the catch-up after a rejoin begins: left paused, it
// would look as if it kept to the station's pace, and the queue it still
// has to send would be played later, in order.
#include "loopback_socket.h"
#include "net/http_request.h"
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace koriva::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kQueue = 200 * 1024;  // what the stalled server sends at once
constexpr std::size_t kLater = 20 * 1024;   // and a moment later

// One answer on a port of its own: the head and the queue in one write,
// then kLater bytes 300 ms on; holds the connection until it is closed.
class QueueServer {
public:
    QueueServer()
    {
        const test::LoopbackSocket bound = test::bindLoopback(1, "no listening socket");
        listener_ = bound.fd;
        port_ = bound.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~QueueServer()
    {
        done_.store(true);
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    QueueServer(const QueueServer&) = delete;
    QueueServer& operator=(const QueueServer&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/queue"; }

private:
    void serve()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
        answer.append(kQueue, '\x55');
        send_all(client, answer);
        std::this_thread::sleep_for(300ms);
        send_all(client, std::string(kLater, '\x55'));
        while (!done_.load())
            std::this_thread::sleep_for(10ms);
        ::close(client);
    }
    static void send_all(int socket, const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};  // written by the test's thread, read by the server's
};

// Pumps until `done` or `limit` passes; whether `done` came true.
template <typename Done>
bool pump_until(HttpRequest& request, Done done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until)
        request.pump(20ms);
    return done();
}

struct Kept {
    const char* name;
    std::size_t bytes;  // the newest bytes to keep, against the open's limit of 64 KB
};

void PrintTo(const Kept& kept, std::ostream* out)
{
    *out << kept.name << " (" << kept.bytes << " bytes)";
}

class HeldAnswer : public ::testing::TestWithParam<Kept> {};

TEST_P(HeldAnswer, KeepsFlowingOnceOnlyItsNewestBytesAreKept)
{
    const QueueServer server;
    Stream stream(1, 0, nullptr, nullptr);
    StreamTail tail;
    HttpRequest request(stream, NetSettings{}, server.url(), tail);
    ASSERT_TRUE(request.valid());
    ASSERT_TRUE(pump_until(
        request, [&] { return request.paused(); }, 5s))
        << "the open never paused at its limit";
    const std::size_t held = request.pending.size();
    ASSERT_GE(held, 64u * 1024);

    request.keep_newest_pending(GetParam().bytes);
    EXPECT_FALSE(request.paused());
    const std::uint64_t everything = kQueue + kLater;
    EXPECT_TRUE(pump_until(
        request, [&] { return request.body_bytes() >= everything; }, 5s))
        << "the answer stopped at " << request.body_bytes() << " of " << everything << " bytes";
    EXPECT_EQ(request.pending.size(), GetParam().bytes);
    EXPECT_EQ(request.dropped_pending(), everything - GetParam().bytes);
    request.keep_newest_pending(0);
}

INSTANTIATE_TEST_SUITE_P(Limits, HeldAnswer,
                         ::testing::Values(Kept{"FewerThanHeld", 32 * 1024}, Kept{"MoreThanHeld", 96 * 1024}),
                         [](const ::testing::TestParamInfo<Kept>& tried) { return std::string(tried.param.name); });

}  // namespace
}  // namespace koriva::audio
