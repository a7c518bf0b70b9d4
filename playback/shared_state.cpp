// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared_state.h"

namespace koriva::playback {

std::atomic<KorivaStream> chan{0};
std::atomic<std::uint32_t> cthread{0};
std::atomic<koriva::winapi::HWND> win{0};
// Starts at full, so a stream opened before the slider's first change is audible.
std::atomic<float> volume{1.0f};

}  // namespace koriva::playback
