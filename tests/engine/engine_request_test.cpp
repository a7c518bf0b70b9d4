// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the engine sends, as the fixture server records them. An open
// through a playlist whose entry redirects makes three requests (the
// playlist, the redirect, the stream), and every one of them must be a GET
// of HTTP/1.1 that names the server in Host, asks for ICY metadata with
// "Icy-MetaData: 1" and names the engine and the version it reports as the
// user agent, each header exactly once.
#include "rig_engine_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace koriva::test {
namespace {

struct RequestHead {
    std::string line;                                         // "GET /path HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> fields;  // name in lower case, value trimmed
};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// /_control/requests: each logged head, its lines ended by CR LF, followed
// by an empty line.
std::vector<RequestHead> parseRequestLog(std::string_view log)
{
    std::vector<RequestHead> heads;
    while (!log.empty()) {
        const std::size_t end = log.find("\r\n\r\n");
        std::string_view entry = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 4);
        RequestHead head;
        bool first = true;
        while (!entry.empty()) {
            const std::size_t eol = entry.find('\n');
            const std::string_view line = trimmed(entry.substr(0, eol));
            entry.remove_prefix(eol == std::string_view::npos ? entry.size() : eol + 1);
            if (first) {
                head.line = std::string(line);
                first = false;
            } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
                head.fields.emplace_back(lower(trimmed(line.substr(0, colon))),
                                         std::string(trimmed(line.substr(colon + 1))));
            }
        }
        heads.push_back(std::move(head));
    }
    return heads;
}

std::vector<std::string> values(const RequestHead& head, std::string_view name)
{
    std::vector<std::string> found;
    for (const auto& [field, value] : head.fields)
        if (field == name)
            found.push_back(value);
    return found;
}

class EngineRequestTest : public RigEngineTest {};

TEST_F(EngineRequestTest, EveryRequestOfAnOpenNamesTheHostAsksForMetadataAndNamesTheEngine)
{
    // The log is shared with whatever else runs: a token of this run finds
    // this open's requests in it.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string base = "/probe/engine-" + std::to_string(getpid()) + "-" + std::to_string(now) + "/";
    const OpenResult open = openStream(env_.fixtureUrl(base + "playlist.m3u"));
    ASSERT_NE(open.handle, 0u) << "the open failed with " << open.error
                               << " (a fixture server without /probe/ is older than this test: restart the rig)";
    BASS_StreamFree(open.handle);

    const HttpAnswer log = httpGet(env_.fixtureUrl("/_control/requests"), 5, std::size_t{16} << 20);
    ASSERT_EQ(log.status, 200) << log.error;
    std::vector<RequestHead> mine;
    for (RequestHead& head : parseRequestLog(log.body))
        if (head.line.find(base) != std::string::npos)
            mine.push_back(std::move(head));

    const std::vector<std::string> targets = {base + "playlist.m3u", base + "redirect", base + "stream"};
    ASSERT_EQ(mine.size(), targets.size()) << "requests of this open in the fixture's log";
    const std::uint32_t version = BASS_GetVersion();
    const std::string agent =
        "KorivaAudio/" + std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xffu);
    const std::vector<std::string> host = {"127.0.0.1:" + std::to_string(env_.fixturePort())};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(mine[i].line, "GET " + targets[i] + " HTTP/1.1");
        EXPECT_EQ(values(mine[i], "host"), host);
        EXPECT_EQ(values(mine[i], "icy-metadata"), std::vector<std::string>{"1"});
        EXPECT_EQ(values(mine[i], "user-agent"), std::vector<std::string>{agent});
    }
}

}  // namespace
}  // namespace koriva::test
