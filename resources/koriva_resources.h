// SPDX-License-Identifier: GPL-3.0-or-later
// The program's resources (icons, logo, styles) and its version record.
#pragma once

namespace koriva::resources {

// Makes the resources available; the program's libraries are static, so
// nothing else would pull them in. Idempotent.
void InitResources();

inline constexpr char kFileVersion[] = "1.0.0.0";
inline constexpr char kProductVersion[] = "1.0.0.0";
inline constexpr char kFileDescription[] = "Streamplayer for MP3 and AAC+ Audio Streams";
inline constexpr char kProductName[] = "KORIVA FM PLAYER";
inline constexpr char kInternalName[] = "KORIVA FM PLAYER";
inline constexpr char kCompanyName[] = "KORIVA FM";
inline constexpr char kLegalCopyright[] = "Copyright (C) KORIVA FM";
inline constexpr char kLegalTrademarks[] = "KORIVA FM is a trademark of KORIVA FM";
inline constexpr char kOriginalFilename[] = "koriva-fm-player";

}  // namespace koriva::resources
