// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/error.h"

#include "koriva_audio.h"

namespace koriva::audio {
namespace {
thread_local std::int32_t t_last_error = KORIVA_OK;  // this thread only
}

void set_error(std::int32_t code)
{
    t_last_error = code;
}
std::int32_t last_error()
{
    return t_last_error;
}

}  // namespace koriva::audio
