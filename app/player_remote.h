// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls as a remote sees them: the desktop's media controls
// (MPRIS) and the keyboard press the same buttons and move the same slider
// that the mouse does, and tell what the player state holds. UI thread only.
#pragma once

#include "win_api.h"

#include <QObject>
#include <QString>

class TForm1;
class QPushButton;

namespace Ui {
class TForm1;
}

namespace koriva::app {

class PlayerState;

class PlayerRemote : public QObject {
    Q_OBJECT
public:
    // The remote of these controls, telling what `state` holds; a child of
    // `parent`.
    PlayerRemote(PlayerState& state, Ui::TForm1& controls, QObject* parent);
    // The remote of a window's controls and player state.
    explicit PlayerRemote(TForm1& form);

    // See PlayerState::playing().
    [[nodiscard]] bool playing() const;

    // Presses the PLAY button used last (MP3 when none was), unless a
    // stream is already playing or connecting.
    void play();
    void stop();
    void playPause();

    // The slider, 0 to 100.
    [[nodiscard]] int volume() const;
    void setVolume(int position);
    void stepVolume(int delta);

    // The title line; empty until a connection first writes it (what the
    // new window shows there is a caption, not a title).
    [[nodiscard]] QString titleLine() const;
    [[nodiscard]] QString stationName() const;
    // The playlist address of the PLAY button used last (MP3 when none was).
    [[nodiscard]] QString streamAddress() const;

    // Hands a notification to the player state, as the window does (which
    // hands it every notification itself; a notification taken twice counts
    // once): for a remote driven without the window's own message loop.
    void observe(const koriva::winapi::TMessage& message);

signals:
    void playingChanged(bool playing);
    void volumeChanged(int position);
    // See PlayerState::metadataChanged().
    void metadataChanged();
    void titleLineChanged(const QString& text);

private:
    [[nodiscard]] QPushButton* lastPlayButton() const;

    PlayerState& state_;
    Ui::TForm1& controls_;
};

}  // namespace koriva::app
