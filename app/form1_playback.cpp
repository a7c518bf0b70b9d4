// SPDX-License-Identifier: GPL-3.0-or-later
// The stream commands, the volume slider and the level timer of the window.
#include "form1.h"

#include "connection.h"
#include "player_state.h"
#include "ui_form1.h"
#include "volume_meter.h"

void TForm1::Button1Click(QObject* Sender)
{
    const int slot = Sender ? Sender->property("Tag").toInt() : 0;
    state_->playPressed(slot);
    koriva::playback::PlayCommand(slot, ui_->cbDirectConnection->isChecked());
}

void TForm1::Button11Click(QObject* /*Sender*/)
{
    koriva::playback::StopCommand();
    state_->stopPressed();
}

void TForm1::TrackBar1Change(QObject* /*Sender*/)
{
    koriva::playback::ApplyVolume(ui_->TrackBar1->value());
}

void TForm1::Timer1Timer(QObject* /*Sender*/)
{
    const koriva::playback::LevelBars bars = koriva::playback::CurrentLevelBars();
    ui_->ProgressBar1->setLevel(bars.left);
    ui_->ProgressBar2->setLevel(bars.right);
}
