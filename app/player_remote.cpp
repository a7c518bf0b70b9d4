// SPDX-License-Identifier: GPL-3.0-or-later
#include "player_remote.h"

#include "form1.h"
#include "player_notification.h"
#include "station_table.h"
#include "ui_form1.h"

#include <QPushButton>

namespace koriva::app {

PlayerRemote::PlayerRemote(TForm1& form) : QObject(&form), form_(form)
{
    Ui::TForm1& ui = *form.ui();
    title_ = ui.Label3->text();
    for (QPushButton* button : {ui.Button6, ui.Button2})
        connect(button, &QPushButton::clicked, this, [this, button] { lastPlay_ = button; });
    connect(ui.Button11, &QPushButton::clicked, this, [this] { setPlaying(false); });
    connect(ui.TrackBar1, &QAbstractSlider::valueChanged, this, &PlayerRemote::volumeChanged);
}

QPushButton* PlayerRemote::lastPlayButton() const
{
    return lastPlay_ != nullptr ? lastPlay_ : form_.ui()->Button2;
}

void PlayerRemote::play()
{
    if (!playing_)
        lastPlayButton()->click();
}

void PlayerRemote::stop()
{
    form_.ui()->Button11->click();
}

void PlayerRemote::playPause()
{
    if (playing_)
        stop();
    else
        play();
}

int PlayerRemote::volume() const
{
    return form_.ui()->TrackBar1->value();
}

void PlayerRemote::setVolume(int position)
{
    form_.ui()->TrackBar1->setValue(position);  // the slider clamps it
}

void PlayerRemote::stepVolume(int delta)
{
    setVolume(volume() + delta);
}

QString PlayerRemote::streamAddress() const
{
    const char* url = StationUrl(lastPlayButton()->property("Tag").toInt());
    return url != nullptr ? QString::fromLatin1(url) : QString();
}

void PlayerRemote::setPlaying(bool playing)
{
    if (playing_ == playing)
        return;
    playing_ = playing;
    emit playingChanged(playing_);
}

void PlayerRemote::observe(const koriva::winapi::TMessage& message)
{
    if (message.Msg != WM_INFO_UPDATE)
        return;
    const auto code = static_cast<std::uint32_t>(message.WParam);
    // Every notice of a connection on its way means sound to come, also
    // after a Stop pressed while it connected (Stop stops only a stream
    // that plays); a title may still arrive from a stream just stopped.
    switch (code) {
    case koriva::playback::kConnecting:
    case koriva::playback::kBuffering:
    case koriva::playback::kBitrate:
    case koriva::playback::kServerStatus:
    case koriva::playback::kReconnecting:
        setPlaying(true);
        break;
    case koriva::playback::kStationName:
        setPlaying(true);
        stationNotice_ = true;
        break;
    case koriva::playback::kReconnected:
        setPlaying(true);
        stationNotice_ = message.LParam != 0;
        break;
    case koriva::playback::kConnectionFailed:
        setPlaying(false);
        break;
    default:
        break;
    }
    // The window writes its lines as it handles the message, and a failed
    // connection then waits in its box: the lines are read once that
    // handling has written them, from the next turn of the event loop (the
    // box's own loop, if one is open).
    QMetaObject::invokeMethod(this, &PlayerRemote::readLines, Qt::QueuedConnection);
}

void PlayerRemote::readLines()
{
    Ui::TForm1& ui = *form_.ui();
    bool newMetadata = false;
    const QString status = ui.Label4->text();
    if (stationNotice_) {
        stationNotice_ = false;
        if (status != station_) {
            station_ = status;
            newMetadata = true;
        }
    }
    const QString title = ui.Label3->text();
    if (title != title_) {
        title_ = title;
        titleWritten_ = true;
        newMetadata = true;
        emit titleLineChanged(title_);
    }
    if (newMetadata)
        emit metadataChanged();
}

}  // namespace koriva::app
