// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One plain-HTTP GET with hard limits, for the update file.
//
// The update check runs on the UI thread before the main window is first
// shown, so whatever the server does (answer nothing, trickle, or send an
// endless body) must neither keep the window hidden for long nor fill the
// memory. The limits below bound both.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace koriva::update {

struct HttpGetLimits {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds totalTimeout{10000};
    // Only the first few characters of the update file matter; the rest of
    // a longer body is never read.
    std::size_t maxBodyBytes{64 * 1024};
};

// Fetches `url` (http:// only) and returns the body bytes of a 2xx answer,
// cut to limits.maxBodyBytes. Returns nothing for every other outcome: a
// failed connection, a time-out, any status outside 200..299 (redirects are
// not followed), or another scheme. No proxy is used, whatever the process
// environment says.
[[nodiscard]] std::optional<std::string> HttpGet(const std::string& url, const HttpGetLimits& limits = {});

}  // namespace koriva::update
