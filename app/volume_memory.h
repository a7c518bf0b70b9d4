// SPDX-License-Identifier: GPL-3.0-or-later
// The volume slider's position, kept across runs in the user's settings
// (QSettings, <XDG config>/koriva-fm-player/koriva-fm-player.conf). UI thread.
#pragma once

#include <QString>

namespace koriva::app {

class VolumeMemory {
public:
    // The settings file of this user, read where XDG_CONFIG_HOME says now.
    VolumeMemory();
    explicit VolumeMemory(QString path);

    // The position kept by an earlier run, or `fallback` when none is: no
    // file, one that can't be read or parsed, or a value that is not a
    // whole number from 0 to 100. Never says anything about it.
    // NOLINTNEXTLINE(readability-identifier-naming): the name its tests call
    [[nodiscard]] int Recall(int fallback) const;

    // Writes the position at once, leaving every other setting in the file
    // as it is (a file that does not parse is replaced). A file or folder
    // that can't be written just keeps what it had.
    // NOLINTNEXTLINE(readability-identifier-naming): the name its tests call
    void Keep(int position) const;

    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace koriva::app
