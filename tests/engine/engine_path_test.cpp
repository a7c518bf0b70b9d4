// SPDX-License-Identifier: GPL-3.0-or-later
// A dead path and a network change, against the rig, in a network namespace
// of this test's own (tests/rig/netns_run.sh), where nft drops the playing
// connection's packets while new connections go through, as after a switch
// of networks, and a veth pair's address and default route come and
// go. The stream leaves the dead path while its buffer plays: nothing is
// heard. Listened to on the null sink.
#include "child_process.h"
#include "rig_engine_test.h"
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace koriva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kLongestSilenceMs = 20;
constexpr const char* kTable = "koriva_path";
constexpr const char* kInterface = "koriva0";

// Runs `command` with sh and returns what it printed; nullopt when it failed.
std::optional<std::string> shell(const std::string& command)
{
    ChildProcess child({"sh", "-c", command}, ChildProcess::Output::Pipe);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(child.outputFd(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    const auto status = child.waitFor(10s);
    if (!status || *status != 0)
        return std::nullopt;
    return out;
}

// Local ports of this process's TCP connections to 127.0.0.1:`port` in
// `state` (ss's names: established, syn-sent).
std::vector<int> ownConnections(int port, const char* state)
{
    const auto out = shell(std::string("ss -tnpH state ") + state + " dst 127.0.0.1:" + std::to_string(port));
    std::vector<int> ports;
    if (!out)
        return ports;
    const std::string owner = "pid=" + std::to_string(getpid()) + ",";
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(owner) == std::string::npos)
            continue;
        // Recv-Q Send-Q Local:Port Peer:Port Process
        std::istringstream words(line);
        std::string recvq, sendq, local;
        words >> recvq >> sendq >> local;
        const auto colon = local.rfind(':');
        if (colon != std::string::npos)
            ports.push_back(std::stoi(local.substr(colon + 1)));
    }
    return ports;
}

// Every packet of the connection on local port `port` is lost from now on,
// both ways; nothing tells either end.
void dropConnection(int port)
{
    const std::string p = std::to_string(port);
    const std::string table = std::string(" inet ") + kTable;
    ASSERT_TRUE(shell("nft 'add table" + table + "; add chain" + table +
                      " out { type filter hook output priority 0; }; add rule" + table + " out tcp sport " + p +
                      " drop; add rule" + table + " out tcp dport " + p + " drop'"))
        << "nft failed";
}

// New connections to `port` get no answer either: the whole path is down.
void dropNewConnections(int port)
{
    ASSERT_TRUE(shell(std::string("nft add rule inet ") + kTable + " out tcp dport " + std::to_string(port) +
                      " 'tcp flags & (syn | ack) == syn' drop"))
        << "nft failed";
}

// Seconds of every KORIVA_RECONNECT_RESUMED (a new connection that took over).
struct TakeoverLog {
    std::mutex mutex;
    std::vector<double> resumed;  // seconds since `origin`
    int others = 0;               // any other report: the stream had to reconnect
    Clock::time_point origin = Clock::now();

    static void onSync(KorivaSync, KorivaStream, std::uint32_t data, void* user)
    {
        auto* log = static_cast<TakeoverLog*>(user);
        std::lock_guard lock(log->mutex);
        if (data == KORIVA_RECONNECT_RESUMED)
            log->resumed.push_back(std::chrono::duration<double>(Clock::now() - log->origin).count());
        else
            ++log->others;
    }
    void reset()
    {
        std::lock_guard lock(mutex);
        resumed.clear();
        others = 0;
        origin = Clock::now();
    }
    [[nodiscard]] double seconds() const { return std::chrono::duration<double>(Clock::now() - origin).count(); }
    int count()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(resumed.size());
    }
    int otherReports()
    {
        std::lock_guard lock(mutex);
        return others;
    }
    // Time of takeover number `n` (from 1), waiting up to `limit` for it.
    std::optional<double> waitFor(int n, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (static_cast<int>(resumed.size()) >= n)
                    return resumed[static_cast<std::size_t>(n - 1)];
            }
            if (Clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
};

class EnginePathTest : public RigEngineTest {
protected:
    EnginePathTest() : RigEngineTest(Device::AsTheProgram) {}
    void SetUp() override
    {
        RigEngineTest::SetUp();
        ASSERT_EQ(getuid(), 0u) << "runs as root of its own network namespace (tests/rig/netns_run.sh)";
        cleanNetwork();
        ASSERT_NE(BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1), 0);
        ASSERT_NE(BASS_SetConfig(KORIVA_CONFIG_NET_HEDGE, 1), 0);
        log_.reset();
    }
    void TearDown() override
    {
        // Options outlive BASS_Free.
        BASS_SetConfig(KORIVA_CONFIG_NET_HEDGE, 0);
        BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 0);
        cleanNetwork();
    }
    static void cleanNetwork()
    {
        shell(std::string("nft delete table inet ") + kTable + " 2>/dev/null");
        shell(std::string("ip link del ") + kInterface + " 2>/dev/null");
    }

    KorivaStream openAndPlay(const std::string& url)
    {
        const OpenResult open = openStream(url);
        EXPECT_NE(open.handle, 0u) << "open of " << url << " failed with " << open.error;
        if (open.handle == 0)
            return 0;
        prebufferLikeWorker(open.handle);
        EXPECT_NE(BASS_ChannelSetSync(open.handle, KORIVA_SYNC_RECONNECT, 0, &TakeoverLog::onSync, &log_), 0u);
        EXPECT_NE(BASS_ChannelPlay(open.handle, 0), 0);
        return open.handle;
    }
    [[nodiscard]] int icecastPort() const { return std::stoi(env_.value("KORIVA_RIG_ICECAST_PORT").value_or("0")); }

    // The log outlives the stream: a sync may still be running as it is freed.
    static inline TakeoverLog log_;
};

// Nothing heard from `from` to `to` (recording seconds): no dropout, and
// the tone runs on without a piece lost or heard twice.
void expectUnbroken(const Recording& r, double from, double to)
{
    for (const Gap& gap : silentGaps(r, kLongestSilenceMs, 0.01f, from, to))
        ADD_FAILURE() << "silent for " << std::lround(gap.length * 1000) << " ms at " << std::setprecision(3)
                      << gap.start << " s";
    const SineBreak worst = largestSineBreak(r, kLeftHz, kRightHz, from + 0.4, to);
    EXPECT_LT(worst.deviation, kLargestSteadyBreak) << "the tone broke at " << worst.at << " s";
}

// The playing connection's packets are lost from one moment on, and new
// connections go through: a second connection is asked for soon enough for
// the buffer, takes over before the buffer runs dry, and the dead one is
// closed. With the usual buffer (about 4.5 s held) the 1.5 s without a byte
// tell; with a buffer of 0.5 s, which 1.5 s would play out, the buffer
// running low does. (With that buffer, what Icecast's burst brought beyond
// it, about 3.5 s, still waits in the socket when the path dies: the silence
// begins only once that is read.)
struct DeadPathCase {
    const char* name;
    std::uint32_t bufferMs;
    double askedWithin;  // seconds after the drop
    double takenOverWithin;
    double heardFor;  // seconds after the drop: past where the buffer would have run dry
};

class DeadPathTest : public EnginePathTest, public testing::WithParamInterface<DeadPathCase> {
protected:
    void TearDown() override
    {
        BASS_SetConfig(KORIVA_CONFIG_NET_BUFFER, 5000);
        EnginePathTest::TearDown();
    }
};

TEST_P(DeadPathTest, IsLeftBeforeTheBufferRunsDry)
{
    const DeadPathCase& c = GetParam();
    ASSERT_NE(BASS_SetConfig(KORIVA_CONFIG_NET_BUFFER, c.bufferMs), 0);
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const KorivaStream handle = openAndPlay(env_.icecastUrl("mp3"));
    ASSERT_NE(handle, 0u);
    // 128 kbit/s
    EXPECT_EQ(BASS_StreamGetFilePosition(handle, BASS_FILEPOS_END), c.bufferMs * 16u);
    std::this_thread::sleep_for(1500ms);
    const std::vector<int> playing = ownConnections(icecastPort(), "established");
    ASSERT_EQ(playing.size(), 1u) << "not one connection to Icecast";
    dropConnection(playing.front());
    // Once nft is back, the rule holds: no byte can come later than that.
    const double droppedAt = log_.seconds();
    const double droppedAtRecording = recorder.now();
    std::optional<double> asked;
    while (!asked && log_.seconds() - droppedAt < c.askedWithin + 1) {
        for (const char* state : {"syn-sent", "established"}) {
            for (const int port : ownConnections(icecastPort(), state)) {
                if (port != playing.front() && !asked)
                    asked = log_.seconds();
            }
        }
        // Not more often: on a busy machine the sound would feel it.
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(asked.has_value()) << "no second connection was made";
    EXPECT_LT(*asked - droppedAt, c.askedWithin) << "the dead path was noticed late";
    const auto takenOver = log_.waitFor(1, std::chrono::seconds(static_cast<int>(c.takenOverWithin) + 1));
    ASSERT_TRUE(takenOver.has_value()) << "no second connection took over";
    EXPECT_LT(*takenOver - droppedAt, c.takenOverWithin) << "the second connection took over late";
    // Past the moment the buffer would have run dry.
    const Recording r = recorder.recordUntil(droppedAtRecording + c.heardFor);
    const std::vector<int> now = ownConnections(icecastPort(), "established");
    BASS_StreamFree(handle);
    EXPECT_EQ(log_.otherReports(), 0) << "the stream had to reconnect";
    ASSERT_EQ(now.size(), 1u) << "the dead connection was not closed";
    EXPECT_NE(now.front(), playing.front());
    const auto first = firstAudible(r, 0.05f);
    ASSERT_TRUE(first.has_value()) << "nothing was heard";
    expectUnbroken(r, *first + 0.1, r.endTime() - 0.1);
    std::cout << "second connection made " << std::lround((*asked - droppedAt) * 1000) << " ms and taken over "
              << std::lround((*takenOver - droppedAt) * 1000) << " ms after the drop (at " << std::setprecision(3)
              << droppedAtRecording + (*takenOver - droppedAt) << " s of the recording)\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadPathTest,
                         testing::Values(DeadPathCase{"usual_buffer", 5000, 2.0, 3.0, 5.0},
                                         DeadPathCase{"half_second_buffer", 500, 5.0, 5.5, 6.5}),
                         [](const auto& param) { return std::string(param.param.name); });

// A connection that brings nothing for 1.5 s and then delivers again was
// only slow: nothing is heard, and it costs at most one more request.
TEST_F(EnginePathTest, ASlowButLiveConnectionCostsAtMostOneRequest)
{
    const std::string key =
        "slow-" + std::to_string(getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const KorivaStream handle = openAndPlay(env_.fixtureUrl("/pause/" + key));
    ASSERT_NE(handle, 0u);
    // Its pause starts 2 s after the request and lasts 1.5 s.
    const Recording r = recorder.recordUntil(recorder.now() + 4.5);
    const HttpAnswer answer = httpGet(env_.fixtureUrl("/_control/switch?key=pause/" + key));
    BASS_StreamFree(handle);
    ASSERT_EQ(answer.status, 200) << answer.error;
    std::istringstream in(answer.body);
    std::string state;
    int requests = 0;
    in >> state >> requests;
    EXPECT_GE(requests, 1);
    EXPECT_LE(requests, 2) << "more than one extra request for a pause";
    EXPECT_EQ(log_.otherReports(), 0) << "the stream had to reconnect";
    const auto first = firstAudible(r, 0.05f);
    ASSERT_TRUE(first.has_value()) << "nothing was heard";
    expectUnbroken(r, *first + 0.1, r.endTime() - 0.1);
}

// The machine's network changes: a new connection at once for each change,
// without waiting for silence, and nothing heard.
TEST_F(EnginePathTest, ANetworkChangeConnectsAgainAtOnce)
{
    ASSERT_TRUE(shell(std::string("ip link add ") + kInterface + " type veth peer name " + kInterface +
                      "p && ip link set " + kInterface + "p up && ip link set " + kInterface + " up"));
    SinkRecorder recorder(env_.monitorSource());
    recorder.start();
    const KorivaStream handle = openAndPlay(env_.icecastUrl("mp3"));
    ASSERT_NE(handle, 0u);
    std::this_thread::sleep_for(1s);
    const std::string dev = std::string(" dev ") + kInterface;
    const std::vector<std::pair<const char*, std::string>> changes{
        {"an address added", "ip addr add 10.213.0.1/24" + dev},
        {"a default route added", "ip route add default via 10.213.0.2" + dev},
        {"the default route removed", "ip route del default via 10.213.0.2" + dev},
        {"the address removed", "ip addr del 10.213.0.1/24" + dev},
    };
    int expected = log_.count();
    for (const auto& [what, command] : changes) {
        const double changedAt = log_.seconds();
        ASSERT_TRUE(shell(command)) << command;
        const auto takenOver = log_.waitFor(++expected, 2s);
        ASSERT_TRUE(takenOver.has_value()) << what << ": no new connection";
        EXPECT_LT(*takenOver - changedAt, 1.0) << what << ": noticed late";
        std::cout << what << ": taken over after " << std::lround((*takenOver - changedAt) * 1000) << " ms\n";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(log_.count(), expected) << what << ": more than one new connection";
        expected = log_.count();
    }
    const Recording r = recorder.recordUntil(recorder.now() + 0.5);
    BASS_StreamFree(handle);
    EXPECT_EQ(log_.otherReports(), 0) << "the stream had to reconnect";
    const auto first = firstAudible(r, 0.05f);
    ASSERT_TRUE(first.has_value()) << "nothing was heard";
    expectUnbroken(r, *first + 0.1, r.endTime() - 0.1);
}

// The whole path is down and each stream's second connection is still
// trying to connect: however a stream ends (stopped, freed, or the engine
// freed), its network thread is gone within 0.2 s. Three streams at once,
// ended one after the other.
TEST_F(EnginePathTest, EndsDuringASecondConnectionAtOnce)
{
    std::vector<KorivaStream> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(openAndPlay(env_.icecastUrl("mp3")));
        ASSERT_NE(handles.back(), 0u);
        BASS_ChannelSetAttribute(handles.back(), BASS_ATTRIB_VOL, 0.0f);
    }
    const std::vector<int> playing = ownConnections(icecastPort(), "established");
    ASSERT_EQ(playing.size(), 3u);
    for (const int port : playing)
        dropConnection(port);
    dropNewConnections(icecastPort());
    const auto until = Clock::now() + 5s;
    while (ownConnections(icecastPort(), "syn-sent").size() < 3 && Clock::now() < until)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ownConnections(icecastPort(), "syn-sent").size(), 3u) << "not every stream tried a second connection";
    ASSERT_EQ(threadsNamed("koriva-net"), 3);

    const std::vector<std::pair<const char*, std::function<int()>>> endings{
        {"stop", [&] { return BASS_ChannelStop(handles[0]); }},
        {"stream free", [&] { return BASS_StreamFree(handles[1]); }},
        {"engine free", [] { return BASS_Free(); }},
    };
    int left = 3;
    for (const auto& [what, end] : endings) {
        const auto endedAt = Clock::now();
        EXPECT_NE(end(), 0) << what;
        --left;
        while (threadsNamed("koriva-net") > left && Clock::now() - endedAt < 2s)
            std::this_thread::sleep_for(5ms);
        const auto gone = std::chrono::duration<double>(Clock::now() - endedAt).count();
        EXPECT_LT(gone, 0.2) << what << ": the network thread took " << gone << " s to end";
    }
}

}  // namespace
}  // namespace koriva::test
