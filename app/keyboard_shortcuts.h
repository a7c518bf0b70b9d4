// SPDX-License-Identifier: GPL-3.0-or-later
// Keys that press the window's buttons and move its slider while the window
// has the focus. They are window shortcuts, not tab stops: the Tab key still
// reaches only the proxy box's edit box and check box.
//
//   Ctrl+1          PLAY with AAC+ 64 Kbit/s
//   Ctrl+2          PLAY with MP3 128 Kbit/s
//   Ctrl+0          Stop
//   Ctrl+Up/Down    volume up/down by 5
//   media keys      Play (the PLAY button used last), Pause and Stop (Stop),
//                   Play/Pause (either), Volume Up/Down (as Ctrl+Up/Down)
#pragma once

class QWidget;

namespace Ui {
class TForm1;
}

namespace koriva::app {

class PlayerRemote;

inline constexpr int kVolumeStep = 5;

void InstallKeyboardShortcuts(QWidget& window, Ui::TForm1& controls, PlayerRemote& remote);

}  // namespace koriva::app
