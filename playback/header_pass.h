// SPDX-License-Identifier: GPL-3.0-or-later
// What a stream's server announces about itself, told to the window.
#pragma once

#include "koriva_audio.h"

namespace koriva::playback {

// The header pass: a station-name notification for every "icy-name:" entry
// and a bitrate notification for every "icy-br:" entry of the stream's ICY
// header list, or of its HTTP list when it has no ICY one. Any thread.
void HeaderPass(KorivaStream stream);

}  // namespace koriva::playback
