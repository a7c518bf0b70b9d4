// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls as a remote sees them: the desktop's media controls
// (MPRIS) and the keyboard press the same buttons and move the same slider
// that the mouse does, and read the same status and title lines. UI thread
// only; it observes the player notifications as they reach the window.
#pragma once

#include "win_api.h"

#include <QObject>
#include <QString>

class TForm1;
class QPushButton;

namespace koriva::app {

class PlayerRemote : public QObject {
    Q_OBJECT
public:
    explicit PlayerRemote(TForm1& form);

    // "Playing" from the connecting notice (and through a reconnection)
    // until Stop or a failed connection, and again at the next notice of
    // a connection that goes on after a Stop; "Stopped" otherwise.
    [[nodiscard]] bool playing() const { return playing_; }

    // Presses the PLAY button used last (MP3 when none was), unless a
    // stream is already playing or connecting.
    void play();
    void stop();
    void playPause();

    // The slider, 0 to 100.
    [[nodiscard]] int volume() const;
    void setVolume(int position);
    void stepVolume(int delta);

    // What the lines show now.
    // The title line; empty until a connection first writes it (what the
    // new window shows there is a caption, not a title).
    [[nodiscard]] QString titleLine() const { return titleWritten_ ? title_ : QString(); }
    [[nodiscard]] QString stationName() const { return station_; }
    // The playlist address of the PLAY button used last (MP3 when none was).
    [[nodiscard]] QString streamAddress() const;

    // Called with every message before the window handles it.
    void observe(const koriva::winapi::TMessage& message);

signals:
    void playingChanged(bool playing);
    void volumeChanged(int position);
    // A new title (each change of the title line, also to the same text
    // after a new connection cleared it) or a new station name.
    void metadataChanged();
    void titleLineChanged(const QString& text);

private:
    void setPlaying(bool playing);
    QPushButton* lastPlayButton() const;
    // Reads the lines once the window has written them.
    void readLines();

    TForm1& form_;
    QPushButton* lastPlay_ = nullptr;
    bool playing_ = false;
    bool stationNotice_ = false;  // the status line holds a station name next
    bool titleWritten_ = false;
    QString title_, station_;
};

}  // namespace koriva::app
