// SPDX-License-Identifier: GPL-3.0-or-later
// The options of the output device (BASS_SetConfig), taken by BASS_Init.
// Their lock is taken alone: no other engine lock is held with it.
#pragma once

#include <cstdint>

namespace koriva::audio {

struct DeviceOptions {
    bool recover = false;  // KORIVA_CONFIG_DEVICE_RECOVER
    bool idle = false;     // KORIVA_CONFIG_DEVICE_IDLE
};

[[nodiscard]] bool is_device_option(std::uint32_t option);
// Returns the error code (KORIVA_OK on success).
std::int32_t set_device_option(std::uint32_t option, std::uint32_t value);
DeviceOptions current_device_options();

}  // namespace koriva::audio
