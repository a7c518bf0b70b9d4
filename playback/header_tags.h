// SPDX-License-Identifier: GPL-3.0-or-later
// The header pass over a tag list: pure, so it can be tested and fuzzed
// without an engine.
#pragma once

#include "notification_codes.h"

#include <functional>

namespace koriva::playback {

using HeaderSink = std::function<void(NotificationCode code, const char* text)>;

// `list` is a run of zero-terminated entries closed by an empty entry (two
// zero bytes end the list). For each entry, in order: one beginning with
// "icy-name:" (any letter case) gives kStationName with the rest of the
// entry; one beginning with "icy-br:" (any letter case) gives kBitrate with
// "Bitrate: " and the rest. Other entries give nothing. The texts handed to
// `sink` are valid only during the call. A null list gives nothing.
void WalkHeaderTags(const char* list, const HeaderSink& sink);

}  // namespace koriva::playback
