// SPDX-License-Identifier: GPL-3.0-or-later
// What a libcurl failure means to the caller of an open.
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace koriva::audio {

std::int32_t error_from_curl(CURLcode code);

}  // namespace koriva::audio
