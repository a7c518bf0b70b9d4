// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the update check makes of the station's update file: the addresses it
// uses and the texts it shows. Pure functions, so every case of the
// comparison can be checked without a window or a server.

#include <QString>
#include <string>

namespace koriva::update {

// Only this many leading characters of the update file are compared.
inline constexpr qsizetype kComparedLength = 12;

// "http://" + host + path. The host is ours (a build setting), never taken
// from an answer, so neither address can be steered by the server.
[[nodiscard]] QString UpdateFileUrl(const QString& webHost);
[[nodiscard]] QString InstallerUrl(const QString& webHost);
[[nodiscard]] QString HomePageUrl(const QString& webHost);

// The body's bytes one character each: the file is plain ASCII, and reading
// it as Latin-1 keeps any other byte visible instead of failing.
[[nodiscard]] QString BodyAsText(const std::string& body);

// The first 12 UTF-16 code units (a shorter text stays whole).
[[nodiscard]] QString ComparedPart(const QString& fetched);

// Exact, case-sensitive, no trimming: any difference counts as news,
// whether the number is higher, lower or not a number at all.
[[nodiscard]] bool IsDifferentVersion(const QString& comparedPart, const QString& ownVersion);

[[nodiscard]] QString UpdateNoticeLine(const QString& comparedPart);
[[nodiscard]] QString UpdateQuestion(const QString& comparedPart, const QString& webHost);
[[nodiscard]] QString InstallNotice();

}  // namespace koriva::update
