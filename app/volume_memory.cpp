// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume_memory.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace koriva::app {

namespace {

const QString kKey = QStringLiteral("volume");

QString userSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/koriva-fm-player/koriva-fm-player.conf");
}

}  // namespace

VolumeMemory::VolumeMemory() : VolumeMemory(userSettingsFile()) {}

VolumeMemory::VolumeMemory(QString path) : path_(std::move(path)) {}

int VolumeMemory::Recall(int fallback) const
{
    const QSettings settings(path_, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return fallback;
    // Read as text: QVariant's own conversion would take "40.7" or "true".
    bool whole = false;
    const int position = settings.value(kKey).toString().trimmed().toInt(&whole);
    if (!whole || position < 0 || position > 100)
        return fallback;
    return position;
}

void VolumeMemory::Keep(int position) const
{
    {
        const QSettings existing(path_, QSettings::IniFormat);
        // Only this program writes the file: one that did not parse is
        // replaced, rather than rewritten from the little understood of it.
        if (existing.status() == QSettings::FormatError && QFileInfo(path_).isFile())
            QFile::remove(path_);
    }
    QSettings settings(path_, QSettings::IniFormat);
    settings.setValue(kKey, position);
    settings.sync();
}

}  // namespace koriva::app
