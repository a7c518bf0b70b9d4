// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboard_shortcuts.h"

#include "player_remote.h"
#include "ui_form1.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <functional>

namespace koriva::app {

// The actions hold references to the controls and the remote, not copies, so both must still exist
// whenever a key can reach the window.
void InstallKeyboardShortcuts(QWidget& window, Ui::TForm1& controls, PlayerRemote& remote)
{
    Ui::TForm1& ui = controls;
    const auto bind = [&window](QKeyCombination key, std::function<void()> action) {
        // The window is the shortcut's parent and deletes it, so no pointer is kept here.
        auto* shortcut = new QShortcut(QKeySequence(key), &window);
        // The key works wherever the focus is within the window, but not while another window is
        // active.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, std::move(action));
    };
    // The buttons are pressed as a click does, so everything that watches
    // them (the desktop's media controls) sees the same press.
    bind(Qt::CTRL | Qt::Key_1, [&ui] { ui.Button6->click(); });
    bind(Qt::CTRL | Qt::Key_2, [&ui] { ui.Button2->click(); });
    // click() does nothing on a disabled button, so a shortcut cannot do more than the mouse
    // could.
    bind(Qt::CTRL | Qt::Key_0, [&ui] { ui.Button11->click(); });
    bind(Qt::CTRL | Qt::Key_Up, [&remote] { remote.stepVolume(kVolumeStep); });
    // The sign gives the direction: kVolumeStep is 5, so this key asks for a step of -5.
    bind(Qt::CTRL | Qt::Key_Down, [&remote] { remote.stepVolume(-kVolumeStep); });

    bind(QKeyCombination(Qt::Key_MediaPlay), [&remote] { remote.play(); });
    bind(QKeyCombination(Qt::Key_MediaPause), [&remote] { remote.stop(); });
    bind(QKeyCombination(Qt::Key_MediaStop), [&remote] { remote.stop(); });
    bind(QKeyCombination(Qt::Key_MediaTogglePlayPause), [&remote] { remote.playPause(); });
    bind(QKeyCombination(Qt::Key_VolumeUp), [&remote] { remote.stepVolume(kVolumeStep); });
    bind(QKeyCombination(Qt::Key_VolumeDown), [&remote] { remote.stepVolume(-kVolumeStep); });
}

}  // namespace koriva::app
