// SPDX-License-Identifier: GPL-3.0-or-later
// The version the engine reports: 2.4 in the high 16 bits, our revision below.
// A test build overrides it to check that the program refuses other versions.
#pragma once

#include "koriva_audio.h"

#include <cstdint>

namespace koriva::audio {

#ifdef KORIVA_AUDIO_REPORTED_VERSION
inline constexpr std::uint32_t kReportedVersion = KORIVA_AUDIO_REPORTED_VERSION;
#else
inline constexpr std::uint32_t kReportedVersion = (KORIVA_AUDIO_VERSION << 16) | 0x0001u;
#endif

}  // namespace koriva::audio
