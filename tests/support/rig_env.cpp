// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig_env.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#ifndef KORIVA_RIG_DEFAULT_ENV
// Reads the test rig's settings from a file of KEY=value lines and talks to its Icecast server
// over HTTP with libcurl. load() picks the file and loadFile() parses it, throwing if a needed
// setting is missing, so a RigEnv it returns has its ports, passwords and sink filled in.
// httpGet() and setIcecastTitle() each use a fresh curl handle and share collectBody(), which caps
// how much of an answer is kept. They report failures through their results instead of throwing.
#define KORIVA_RIG_DEFAULT_ENV ""
#endif

namespace koriva::test {
namespace {

// Also removes the carriage return that getline leaves on files with Windows line ends. A string
// of blanks only gives an empty one.
std::string trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// rig.sh quotes a value only when it holds blanks; strip one pair of quotes.
std::string unquote(std::string v)
{
    // The size check keeps a lone quote from counting as both ends of a pair. For 'a b', five
    // characters long, substr(1, 3) gives a b.
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// An empty value counts as missing, so both cases fail while loading, with the file and the key
// named.
std::string required(const std::map<std::string, std::string>& values, const std::string& key, const std::string& path)
{
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty()) {
        throw std::runtime_error("rig env file " + path + " has no " + key +
                                 " (is the rig running? bash tests/rig/rig.sh start)");
    }
    return it->second;
}

int requiredPort(const std::map<std::string, std::string>& values, const std::string& key, const std::string& path)
{
    const std::string text = required(values, key, path);
    const int port = std::atoi(text.c_str());
    // atoi gives 0 for text that does not start with a number, so the lower bound rejects that as
    // well as port 0.
    if (port <= 0 || port > 65535) {
        throw std::runtime_error("rig env file " + path + ": bad " + key + "=" + text);
    }
    return port;
}

// Lets callers write a mount as mp3 or /mp3; both become /mp3.
std::string withSlash(std::string_view path)
{
    if (!path.empty() && path.front() == '/') {
        return std::string(path);
    }
    return "/" + std::string(path);
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The static local runs curl_global_init once, on the first call, even if several threads arrive
// together. It must come before any easy handle is made.
void ensureCurl()
{
    static const CurlGlobal once;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Points at the caller's string without owning it; both must outlive the transfer.
struct BodySink {
    std::string* body;
    std::size_t max;
};

size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    // The min keeps the unsigned subtraction from wrapping. With max 48000, 40000 bytes held and
    // 16384 arriving, room is 8000: that much is appended and 0 is returned.
    const size_t room = sink->max - std::min(sink->max, sink->body->size());
    sink->body->append(data, std::min(n, room));
    // Taking less than was handed over ends the transfer: the caller asked
    // for no more, and keeps what fits.
    return n <= room ? n : 0;
}

}  // namespace

RigEnv RigEnv::load()
{
    const char* named = std::getenv("KORIVA_RIG_ENV");
    // The environment wins over the built-in path, and a variable set to nothing counts as not
    // set.
    std::string path = named != nullptr && *named != '\0' ? named : KORIVA_RIG_DEFAULT_ENV;
    if (path.empty()) {
        throw std::runtime_error("KORIVA_RIG_ENV is not set (run the test through ctest)");
    }
    return loadFile(path);
}

RigEnv RigEnv::loadFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read rig env file " + path +
                                 " (is the rig running? bash tests/rig/rig.sh start)");
    }
    RigEnv env;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t.front() == '#') {
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them. Lines without one,
        // or with no key before it, are skipped; a repeated key keeps its last value.
        const auto eq = t.find('=');
        if (eq == std::string::npos || eq == 0) {
            continue;
        }
        env.values_[t.substr(0, eq)] = unquote(t.substr(eq + 1));
    }
    env.icecastPort_ = requiredPort(env.values_, "KORIVA_RIG_ICECAST_PORT", path);
    env.fixturePort_ = requiredPort(env.values_, "KORIVA_RIG_FIXTURE_PORT", path);
    env.adminPassword_ = required(env.values_, "KORIVA_RIG_ADMIN_PASSWORD", path);
    env.sourcePassword_ = required(env.values_, "KORIVA_RIG_SOURCE_PASSWORD", path);
    env.pulseServer_ = required(env.values_, "PULSE_SERVER", path);
    env.runtimeDir_ = required(env.values_, "XDG_RUNTIME_DIR", path);
    env.sink_ = required(env.values_, "KORIVA_RIG_SINK", path);
    // CTest gives each build folder a sink of its own.
    if (const char* own = std::getenv("KORIVA_RIG_SINK"); own != nullptr && *own != '\0') {
        // Only sink_ changes: value() still returns the name from the file, which must be there
        // even when this override is used.
        env.sink_ = own;
    }
    return env;
}

std::string RigEnv::icecastUrl(std::string_view mount) const
{
    return "http://127.0.0.1:" + std::to_string(icecastPort_) + withSlash(mount);
}

std::string RigEnv::fixtureUrl(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(fixturePort_) + withSlash(path);
}

// Unlike required(), this tells a missing key (nothing) from one with an empty value (an empty
// string).
std::optional<std::string> RigEnv::value(const std::string& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void RigEnv::applyToEnvironment() const
{
    // The final 0 keeps a variable that is already set. Programs started later through
    // ChildProcess inherit these, so this has to run before them.
    setenv("PULSE_SERVER", pulseServer_.c_str(), 0);
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 0);
}

// An HTTP error such as 404 shows only in status, as curl counts it a completed transfer. A body
// cut off at maxBody does set error, although the bytes that fit are kept.
HttpAnswer httpGet(const std::string& url, long timeoutSeconds, std::size_t maxBody)
{
    ensureCurl();
    HttpAnswer answer;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        answer.error = "curl_easy_init failed";
        return answer;
    }
    BodySink sink{&answer.body, maxBody};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    // Keeps curl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Limits the whole transfer, not just the wait for the first byte, so an endless stream ends
    // here or at maxBody.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl.get());
    // Read even after a failure: a transfer ended by collectBody() has already received its
    // status. Without any response it is 0.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    if (rc != CURLE_OK) {
        answer.error = curl_easy_strerror(rc);
    }
    return answer;
}

bool setIcecastTitle(const RigEnv& env, std::string_view mount, std::string_view title, std::string* error)
{
    ensureCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        if (error != nullptr) {
            *error = "curl_easy_init failed";
        }
        return false;
    }
    const std::string mountPath = withSlash(mount);
    // Blanks or an ampersand in a title would break the query: Rig check becomes Rig%20check. The
    // length is passed because a string_view need not end in a null, and curl_free must release
    // what curl allocated.
    auto escape = [&](std::string_view s) {
        char* e = curl_easy_escape(curl.get(), s.data(), static_cast<int>(s.size()));
        std::string out = e != nullptr ? e : "";
        curl_free(e);
        return out;
    };
    const std::string url =
        env.icecastUrl("/admin/metadata") + "?mount=" + escape(mountPath) + "&mode=updinfo&song=" + escape(title);
    std::string body;
    BodySink sink{&body, 1 << 16};
    const std::string credentials = "admin:" + env.adminPassword();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Both checks are needed, since curl also returns CURLE_OK when the server refuses the
    // password. In that case the message carries the server's own answer.
    if (rc != CURLE_OK || status != 200) {
        if (error != nullptr) {
            *error =
                rc != CURLE_OK ? curl_easy_strerror(rc) : "Icecast answered " + std::to_string(status) + ": " + body;
        }
        return false;
    }
    return true;
}

}  // namespace koriva::test
