// SPDX-License-Identifier: GPL-3.0-or-later
// The status display: player notifications become the texts of the three
// stream lines and the failed-connection box. UI thread only.
#include "form1.h"

#include "player_notification.h"
#include "text_decode.h"
#include "ui_form1.h"

namespace {

// What the window procedure of the window class would do for a message; the
// Qt window has nothing of its own to do here, and the result stays 0.
void inheritedWndProc(TMessage& /*Message*/) {}

// The sender waits while this runs, so its text is valid until we return.
QString payloadText(const TMessage& Message)
{
    return koriva::app::DecodeServerText(reinterpret_cast<const char*>(Message.LParam));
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

void TForm1::endReconnecting()
{
    if (reconnecting_)
        ui_->Label4->setText(statusBeforeReconnect_);
    reconnecting_ = false;
}

void TForm1::WndProc(TMessage& Message)
{
    inheritedWndProc(Message);
    if (Message.Msg != WM_INFO_UPDATE)
        return;
    const auto code = static_cast<std::uint32_t>(Message.WParam);
    if (code > 8)
        return;

    using namespace koriva::playback;
    switch (code) {
    case kConnecting:
        reconnecting_ = false;
        stoppedByUser_ = false;
        ui_->Label4->setText(QStringLiteral("connecting..."));
        ui_->Label3->clear();
        ui_->Label5->clear();
        break;
    case kConnectionFailed:
        reconnecting_ = false;
        ui_->Label4->setText(QStringLiteral("not playing"));
        ShowErrorBox(QStringLiteral("Can't play the stream"), static_cast<std::int32_t>(Message.LParam));
        break;
    case kBuffering:
        ui_->Label4->setText(QStringLiteral("buffering... %1%").arg(static_cast<std::int32_t>(Message.LParam)));
        break;
    case kStationName:
        ui_->Label4->setText(payloadText(Message));
        break;
    case kBitrate:
    case kServerStatus:
        ui_->Label5->setText(payloadText(Message));
        break;
    case kTitle:
        ui_->Label3->setText(payloadText(Message));
        break;
    case kReconnecting:
        // A report already on its way when Stop ended the stream says
        // nothing true any more.
        if (stoppedByUser_)
            break;
        if (!reconnecting_) {
            reconnecting_ = true;
            statusBeforeReconnect_ = ui_->Label4->text();
        }
        ui_->Label4->setText(reconnectingText(static_cast<std::int32_t>(Message.LParam)));
        break;
    case kReconnected:
        endReconnecting();
        break;
    default:
        break;
    }
}
