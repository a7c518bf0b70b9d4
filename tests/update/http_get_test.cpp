// SPDX-License-Identifier: GPL-3.0-or-later
// The update file's GET against the rig's fixture server: what counts as an
// answer, and the limits that keep a hostile or broken server from holding
// the start-up or the memory.

#include "http_get.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using koriva::test::ChooseUpdateCase;
using koriva::test::FixtureHost;
using koriva::update::HttpGet;
using koriva::update::HttpGetLimits;

// Most cases go through FetchCase, which picks a named answer on the fixture server, runs one GET
// and times it. The dead-port, scheme and proxy tests call HttpGet directly. An empty optional
// means failure, so each body is checked for presence before it is read. Time bounds leave slack
// on both sides of the limit under test. kCap has to equal the default maxBodyBytes, because the
// long-body test passes no limits of its own.
constexpr std::size_t kCap = 64 * 1024;

struct Fetched {
    std::optional<std::string> body;
    std::chrono::steady_clock::duration took;
};

Fetched FetchCase(const std::string& name, const HttpGetLimits& limits = {})
{
    // The case must be chosen before the GET, and the clock starts after that, so switching cases
    // doesn't count towards the measured time.
    const std::string host = FixtureHost();
    ChooseUpdateCase(host, name);
    const auto start = std::chrono::steady_clock::now();
    auto body = HttpGet("http://" + host + "/download/update.txt", limits);
    return {std::move(body), std::chrono::steady_clock::now() - start};
}

TEST(HttpGet, SuccessBodiesArriveByteForByte)
{
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"exact", "Version 1.0"},
        {"exact_lf", "Version 1.0\n"},
        {"v101", "Version 1.0.1"},
        {"html_b", "<b>Version 2.0</b>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched got = FetchCase(c.name);
        // The "empty" case matters here: a 2xx answer without a body must give an empty string,
        // not an empty optional.
        ASSERT_TRUE(got.body.has_value());
        EXPECT_EQ(*got.body, c.body);
    }
}

TEST(HttpGet, ErrorStatusAndRedirectAreFailures)
{
    for (const char* name : {"notfound", "redirect"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FetchCase(name).body.has_value());
    }
}

TEST(HttpGet, LongBodiesAreCutAtTheCapAndStillCount)
{
    for (const char* name : {"huge", "endless"}) {
        SCOPED_TRACE(name);
        const Fetched got = FetchCase(name);
        ASSERT_TRUE(got.body.has_value());
        // The last chunk is trimmed to fit: with 60000 bytes held and 16384 offered, 5536 are
        // kept, making exactly 65536.
        EXPECT_EQ(got.body->size(), kCap);
        EXPECT_EQ(got.body->rfind("Version ", 0), 0U) << got.body->substr(0, 20);
        // Reading stops at the cap rather than draining the stream until the
        // time-out.
        EXPECT_LT(got.took, std::chrono::seconds(5));
    }
}

TEST(HttpGet, ASilentServerIsGivenUpOnAtTheTotalTimeout)
{
    HttpGetLimits limits;
    // Well under the 10 s default, so a run that ignored this limit would break the 6 s bound
    // below.
    limits.totalTimeout = std::chrono::milliseconds(1500);
    const Fetched got = FetchCase("hang", limits);
    EXPECT_FALSE(got.body.has_value());
    EXPECT_GE(got.took, std::chrono::milliseconds(1400));
    EXPECT_LT(got.took, std::chrono::seconds(6));
}

TEST(HttpGet, AConnectionThatIsNeverAcceptedIsGivenUpOnAtTheConnectTimeout)
{
    const koriva::test::StalledPort stalled;
    HttpGetLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(1000);
    // Set far above the connect limit, so that a return within 8 s can't come from the total
    // time-out.
    limits.totalTimeout = std::chrono::milliseconds(20000);
    const auto start = std::chrono::steady_clock::now();
    const auto body = HttpGet("http://" + stalled.Host() + "/download/update.txt", limits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(body.has_value());
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(HttpGet, ARefusedPortFails)
{
    const koriva::test::RefusingPort closed;
    EXPECT_FALSE(HttpGet("http://" + closed.Host() + "/download/update.txt").has_value());
}

TEST(HttpGet, OnlyPlainHttpIsSpoken)
{
    EXPECT_FALSE(HttpGet("file:///etc/hostname").has_value());
    EXPECT_FALSE(HttpGet("https://" + FixtureHost() + "/download/update.txt").has_value());
    EXPECT_FALSE(HttpGet("ftp://" + FixtureHost() + "/download/update.txt").has_value());
}

TEST(HttpGet, ProxyVariablesOfTheEnvironmentAreIgnored)
{
    const std::string host = FixtureHost();
    ChooseUpdateCase(host, "v11");
    const koriva::test::RefusingPort closed;
    // A GET sent through this proxy would be refused, so receiving the body proves a direct
    // connection.
    const std::string proxy = "http://" + closed.Host();
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("ALL_PROXY", proxy.c_str(), 1);
    // The variables are removed before the assertions, since a failing ASSERT returns at once and
    // would leave them set for later tests.
    const auto body = HttpGet("http://" + host + "/download/update.txt");
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, "Version 1.1");
}

}  // namespace
