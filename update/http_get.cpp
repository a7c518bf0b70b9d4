// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace koriva::update {
namespace {

// curl_global_init is not safe to race with other libcurl use on older
// releases, so it runs once; it is reference counted and never undone here.
void ensureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct BodySink {
    std::string body;
    std::size_t cap = 0;
    bool capReached = false;
};

// Keeps what still fits under the cap. Once the cap is reached the transfer
// is aborted on purpose (returning less than offered makes libcurl stop with
// CURLE_WRITE_ERROR); the caller tells that abort from a real failure by
// `capReached`.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t offered = size * count;
    const std::size_t room = sink->cap - sink->body.size();
    if (offered < room) {
        sink->body.append(data, offered);
        return offered;
    }
    sink->body.append(data, room);
    sink->capReached = true;
    return offered == room ? offered : room;
}

template <typename T>
bool set(CURL* handle, CURLoption option, T value)
{
    return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

}  // namespace

std::optional<std::string> HttpGet(const std::string& url, const HttpGetLimits& limits)
{
    ensureCurlInitialised();
    EasyHandle handle{curl_easy_init()};
    if (!handle) {
        return std::nullopt;
    }
    CURL* h = handle.get();

    BodySink sink;
    sink.cap = limits.maxBodyBytes;
    sink.body.reserve(std::min<std::size_t>(sink.cap, 4096));

    const bool configured = set(h, CURLOPT_URL, url.c_str()) && set(h, CURLOPT_PROTOCOLS_STR, "http") &&
                            set(h, CURLOPT_FOLLOWLOCATION, 0L) &&
                            // An empty proxy switches off the http_proxy / all_proxy variables.
                            set(h, CURLOPT_PROXY, "") &&
                            // Signals would disturb the rest of the program; the threaded
                            // resolver keeps the time-outs working without them.
                            set(h, CURLOPT_NOSIGNAL, 1L) &&
                            set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())) &&
                            set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count())) &&
                            set(h, CURLOPT_WRITEFUNCTION, &appendBody) &&
                            set(h, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (!configured) {
        return std::nullopt;
    }

    const CURLcode result = curl_easy_perform(h);
    const bool cutOnPurpose = result == CURLE_WRITE_ERROR && sink.capReached;
    if (result != CURLE_OK && !cutOnPurpose) {
        return std::nullopt;
    }
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299) {
        return std::nullopt;
    }
    return std::move(sink.body);
}

}  // namespace koriva::update
