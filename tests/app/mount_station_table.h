// SPDX-License-Identifier: GPL-3.0-or-later
// A station table whose AAC+ slots name one address and whose MP3 slots
// another, both chosen by the test: the program's two qualities reach the
// rig's two mounts directly, without the fixture server's playlists.
#pragma once

#include <string_view>

namespace koriva::test {

// Makes the AAC+ slots (0, 1, 3) read `aac` and the MP3 ones (2, 4, and the
// spare 5) read `mp3`, each cut at its maximum length. Only while no
// connection worker runs: the worker reads the slot text.
void SetStationMounts(std::string_view aac, std::string_view mp3);

}  // namespace koriva::test
