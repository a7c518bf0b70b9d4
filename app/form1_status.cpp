// SPDX-License-Identifier: GPL-3.0-or-later
// The status display: the three stream lines show the player state, and a
// failed connection opens its box. UI thread only.
#include "form1.h"

#include "player_notification.h"
#include "player_state.h"
#include "quality_watch.h"
#include "ui_form1.h"

namespace {

// What the window procedure of the window class would do for a message; the
// Qt window has nothing of its own to do here, and the result stays 0.
void inheritedWndProc(TMessage& /*Message*/) {}

}  // namespace

void TForm1::showPlayerState()
{
    using koriva::app::PlayerState;
    connect(state_.get(), &PlayerState::statusChanged, ui_->Label4, &QLabel::setText);
    connect(state_.get(), &PlayerState::titleLineChanged, ui_->Label3, &QLabel::setText);
    connect(state_.get(), &PlayerState::bitrateLineChanged, ui_->Label5, &QLabel::setText);
}

void TForm1::WndProc(TMessage& Message)
{
    inheritedWndProc(Message);
    if (Message.Msg != WM_INFO_UPDATE)
        return;
    state_->linesShown(ui_->Label4->text(), ui_->Label3->text(), ui_->Label5->text());
    state_->take(Message);
    // The window has told of the move; the play path carries it out.
    // A move decided as Stop was pressed is left undone.
    if (Message.WParam == koriva::playback::kQualityMove && !state_->stoppedByListener())
        koriva::playback::QualityMoveCommand();
    if (Message.WParam == koriva::playback::kConnectionFailed)
        ShowErrorBox(QStringLiteral("Can't play the stream"), static_cast<std::int32_t>(Message.LParam));
}
