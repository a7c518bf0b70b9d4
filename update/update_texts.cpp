// SPDX-License-Identifier: GPL-3.0-or-later
#include "update_texts.h"

namespace koriva::update {

namespace {

// Builds the update check's addresses and messages, and decides whether a fetched text is news.
// BodyAsText output goes through ComparedPart, whose result the comparison and both version
// messages take. The host is inserted unchanged, so it must come without scheme or trailing slash.
QString onHost(const QString& webHost, const QString& path)
{
    return QStringLiteral("http://") + webHost + path;
}

}  // namespace

QString UpdateFileUrl(const QString& webHost)
{
    return onHost(webHost, QStringLiteral("/download/update.txt"));
}

QString InstallerUrl(const QString& webHost)
{
    return onHost(webHost, QStringLiteral("/download/setup_koriva_fm.zip"));
}

QString HomePageUrl(const QString& webHost)
{
    return onHost(webHost, QString());
}

QString BodyAsText(const std::string& body)
{
    // The explicit size keeps bytes after a NUL.
    return QString::fromLatin1(body.data(), static_cast<qsizetype>(body.size()));
}

QString ComparedPart(const QString& fetched)
{
    // "Version 1.0.1" has 13 characters and becomes "Version 1.0.".
    return fetched.left(kComparedLength);
}

bool IsDifferentVersion(const QString& comparedPart, const QString& ownVersion)
{
    // A trailing line feed counts: "Version 1.0\n" differs from "Version 1.0".
    return comparedPart.compare(ownVersion, Qt::CaseSensitive) != 0;
}

QString UpdateNoticeLine(const QString& comparedPart)
{
    return QStringLiteral("New update availible: ") + comparedPart;
}

QString UpdateQuestion(const QString& comparedPart, const QString& webHost)
{
    return QStringLiteral("A new update for the KORIVA FM PLAYER is availible: \n\n") + comparedPart +
           QStringLiteral("\n") + QStringLiteral("\n") + QStringLiteral("Do you like to download it now from ") +
           webHost + QStringLiteral("?  ");
}

QString InstallNotice()
{
    // The file name must match the one in InstallerUrl.
    return QStringLiteral(
        "The download process starts now on your internet browser.\n"
        "Please save the installation file \"setup_koriva_fm.zip\" on your desktop and start the installation.   \n"
        "Updating the KORIVA FM PLAYER needs only a few seconds.");
}

}  // namespace koriva::update
