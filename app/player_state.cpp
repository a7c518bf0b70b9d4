// SPDX-License-Identifier: GPL-3.0-or-later
#include "player_state.h"

#include "player_notification.h"
#include "text_decode.h"

#include <utility>

namespace koriva::app {

namespace {

// The sender waits while the notification is taken, so its text is valid
// until then.
QString payloadText(const koriva::winapi::TMessage& message)
{
    // The payload of a text notification is the sender's pointer to it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return DecodeServerText(reinterpret_cast<const char*>(message.LParam));
}

// The first try is made at once and usually succeeds; a number shows only
// once the station keeps the listener waiting.
QString reconnectingText(std::int32_t attempt)
{
    if (attempt < 2)
        return QStringLiteral("reconnecting...");
    return QStringLiteral("reconnecting... (%1)").arg(attempt);
}

}  // namespace

PlayerState::PlayerState(QString status, QString title, QString bitrate)
    : status_(std::move(status)), title_(std::move(title)), bitrate_(std::move(bitrate))
{
}

void PlayerState::take(const koriva::winapi::TMessage& message)
{
    if (message.Msg != WM_INFO_UPDATE)
        return;
    using namespace koriva::playback;
    const auto code = static_cast<NotificationCode>(message.WParam);
    switch (code) {
    case kConnecting:
        reconnecting_ = false;
        stoppedByListener_ = false;
        setPlaying(true);
        setStatus(QStringLiteral("connecting..."));
        setTitleLine(QString());
        setBitrateLine(QString());
        break;
    case kConnectionFailed:
        reconnecting_ = false;
        setPlaying(false);
        setStatus(QStringLiteral("not playing"));
        break;
    case kRebuffering:
        // Shown as the buffering before a start is; but a report already on
        // its way when Stop ended the stream says nothing true any more.
        if (stoppedByListener_)
            break;
        [[fallthrough]];
    case kBuffering:
        setPlaying(true);
        setStatus(QStringLiteral("buffering... %1%").arg(static_cast<std::int32_t>(message.LParam)));
        break;
    case kStationName: {
        setPlaying(true);
        const QString name = payloadText(message);
        // On the lighter stream the status line keeps saying why.
        setStatus(qualityMove_.isEmpty() ? name : qualityMove_);
        setStation(name);
        break;
    }
    case kQualityMove:
        if (stoppedByListener_)
            break;
        qualityMove_ = payloadText(message);
        if (!qualityMove_.isEmpty())
            setStatus(qualityMove_);
        break;
    case kBitrate:
    case kServerStatus:
        setPlaying(true);
        setBitrateLine(payloadText(message));
        break;
    case kTitle:
        // A title may still arrive from a stream just stopped: it is shown,
        // and says nothing about sound to come.
        setTitleLine(payloadText(message));
        break;
    case kReconnecting:
        setPlaying(true);
        // A report already on its way when Stop ended the stream says
        // nothing true any more.
        if (stoppedByListener_)
            break;
        if (!reconnecting_) {
            reconnecting_ = true;
            statusBeforeReconnect_ = status_;
        }
        setStatus(reconnectingText(static_cast<std::int32_t>(message.LParam)));
        break;
    case kReconnected:
        setPlaying(true);
        endReconnecting();
        break;
    }
}

void PlayerState::linesShown(const QString& status, const QString& titleLine, const QString& bitrateLine)
{
    status_ = status;
    title_ = titleLine;
    bitrate_ = bitrateLine;
}

void PlayerState::playPressed(int slot)
{
    quality_ = slot;
    qualityMove_.clear();
}

void PlayerState::stopPressed()
{
    setPlaying(false);
    // Stopped, the stream tries no more: the status line no longer says it
    // does, also when a report of the stream was already on its way.
    stoppedByListener_ = true;
    qualityMove_.clear();
    endReconnecting();
}

void PlayerState::endReconnecting()
{
    if (reconnecting_)
        setStatus(statusBeforeReconnect_);
    reconnecting_ = false;
}

void PlayerState::setStatus(const QString& text)
{
    if (text == status_)
        return;
    status_ = text;
    emit statusChanged(status_);
}

void PlayerState::setTitleLine(const QString& text)
{
    if (text == title_)
        return;
    title_ = text;
    titleWritten_ = true;
    emit titleLineChanged(title_);
    emit metadataChanged();
}

void PlayerState::setBitrateLine(const QString& text)
{
    if (text == bitrate_)
        return;
    bitrate_ = text;
    emit bitrateLineChanged(bitrate_);
}

void PlayerState::setPlaying(bool playing)
{
    if (playing == playing_)
        return;
    playing_ = playing;
    emit playingChanged(playing_);
}

void PlayerState::setStation(const QString& name)
{
    if (name == station_)
        return;
    station_ = name;
    emit metadataChanged();
}

}  // namespace koriva::app
