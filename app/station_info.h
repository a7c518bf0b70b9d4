// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's and the publisher's fixed facts, shown by the menu's boxes
// and used by the update check. All are fixed in the program; only the web
// host is a build setting (KORIVA_WEB_HOST), so that a test run or a demo
// station can point the player at a server of its own.
//
// The names live under the reserved .example domain: nobody can ever answer
// on them in the station's place, least of all as its update server.

#include <QString>

#ifndef KORIVA_WEB_HOST
#error "KORIVA_WEB_HOST must name the station's web host (host or host:port)"
#endif

// The program's own version text, shown in the version field and the version
// box and compared with the update file.
inline const QString version = QStringLiteral("Version 1.0");

namespace koriva::station {

inline const QString kContactMail = QStringLiteral("studio@koriva-fm.example");
inline const QString kFaxNumber = QStringLiteral("+49 30 5550 1792");
inline const QString kPublisherName = QStringLiteral("Koriva Media Software");
inline const QString kPublisherWebHost = QStringLiteral("software.koriva-fm.example");
inline const QString kCopyrightLine = QStringLiteral("Copyright (C) 2016 Koriva Media Software");

namespace detail {
// UI thread only: read by the menu and the update check, replaced only by
// tests before they drive either.
inline QString& WebHostSlot()
{
    static QString host = QStringLiteral(KORIVA_WEB_HOST);
    return host;
}
}  // namespace detail

// The station's web host, without scheme or path.
inline QString WebHost()
{
    return detail::WebHostSlot();
}

// Tests only: points the update check and the menu at a local server (the
// port of a test server is known only at run time).
inline void SetWebHostForTesting(const QString& host)
{
    detail::WebHostSlot() = host;
}

}  // namespace koriva::station
