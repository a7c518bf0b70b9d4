// SPDX-License-Identifier: GPL-3.0-or-later
#include "player_remote.h"

#include "player_state.h"
#include "station_table.h"
#include "ui_form1.h"

#include <QPushButton>

namespace koriva::app {

// Signals are passed straight on. The volume comes from the slider itself, so a move by mouse is
// reported just like one made through setVolume().
PlayerRemote::PlayerRemote(PlayerState& state, Ui::TForm1& controls, QObject* parent)
    : QObject(parent), state_(state), controls_(controls)
{
    connect(&state_, &PlayerState::playingChanged, this, &PlayerRemote::playingChanged);
    connect(&state_, &PlayerState::metadataChanged, this, &PlayerRemote::metadataChanged);
    connect(&state_, &PlayerState::titleLineChanged, this, &PlayerRemote::titleLineChanged);
    connect(controls_.TrackBar1, &QAbstractSlider::valueChanged, this, &PlayerRemote::volumeChanged);
}

bool PlayerRemote::playing() const
{
    return state_.playing();
}

// Finds the button whose Tag equals the quality held by the player state, and falls back to
// Button2 when neither matches. play() and streamAddress() both use it, so the reported address
// belongs to the button that play() would press.
QPushButton* PlayerRemote::lastPlayButton() const
{
    for (QPushButton* button : {controls_.Button6, controls_.Button2}) {
        if (button->property("Tag").toInt() == state_.quality())
            return button;
    }
    return controls_.Button2;
}

void PlayerRemote::play()
{
    if (!state_.playing())
        lastPlayButton()->click();
}

void PlayerRemote::stop()
{
    controls_.Button11->click();
}

void PlayerRemote::playPause()
{
    // The state counts connecting and reconnecting as playing, so a press during either one stops
    // the attempt.
    if (state_.playing())
        stop();
    else
        play();
}

int PlayerRemote::volume() const
{
    return controls_.TrackBar1->value();
}

void PlayerRemote::setVolume(int position)
{
    controls_.TrackBar1->setValue(position);  // the slider clamps it
}

void PlayerRemote::stepVolume(int delta)
{
    // The sum may leave the range: 97 with a step of 5 asks for 102, and the slider settles at
    // 100.
    setVolume(volume() + delta);
}

QString PlayerRemote::titleLine() const
{
    return state_.title();
}

QString PlayerRemote::stationName() const
{
    return state_.station();
}

QString PlayerRemote::streamAddress() const
{
    // A tag without an address yields an empty string, which MprisService::metadata() leaves out.
    const char* url = StationUrl(lastPlayButton()->property("Tag").toInt());
    return url != nullptr ? QString::fromLatin1(url) : QString();
}

void PlayerRemote::observe(const koriva::winapi::TMessage& message)
{
    state_.take(message);
}

}  // namespace koriva::app
