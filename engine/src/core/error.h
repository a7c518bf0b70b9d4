// SPDX-License-Identifier: GPL-3.0-or-later
// The calling thread's error code: every API call sets it, so one thread's
// failures never disturb another thread's report.
#pragma once

#include <cstdint>

namespace koriva::audio {

void set_error(std::int32_t code);
std::int32_t last_error();

// Sets the code and returns `result`, so a failing call reads
// `return fail(KORIVA_ERR_HANDLE, 0);`.
template <typename T>
T fail(std::int32_t code, T result)
{
    set_error(code);
    return result;
}

}  // namespace koriva::audio
