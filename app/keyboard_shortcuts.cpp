// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboard_shortcuts.h"

#include "form1.h"
#include "player_remote.h"
#include "ui_form1.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <functional>

namespace koriva::app {

void InstallKeyboardShortcuts(TForm1& form, PlayerRemote& remote)
{
    Ui::TForm1& ui = *form.ui();
    const auto bind = [&form](QKeyCombination key, std::function<void()> action) {
        auto* shortcut = new QShortcut(QKeySequence(key), &form);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &form, std::move(action));
    };
    // The buttons are pressed as a click does, so everything that watches
    // them (the desktop's media controls) sees the same press.
    bind(Qt::CTRL | Qt::Key_1, [&ui] { ui.Button6->click(); });
    bind(Qt::CTRL | Qt::Key_2, [&ui] { ui.Button2->click(); });
    bind(Qt::CTRL | Qt::Key_0, [&ui] { ui.Button11->click(); });
    bind(Qt::CTRL | Qt::Key_Up, [&remote] { remote.stepVolume(kVolumeStep); });
    bind(Qt::CTRL | Qt::Key_Down, [&remote] { remote.stepVolume(-kVolumeStep); });

    bind(QKeyCombination(Qt::Key_MediaPlay), [&remote] { remote.play(); });
    bind(QKeyCombination(Qt::Key_MediaPause), [&remote] { remote.stop(); });
    bind(QKeyCombination(Qt::Key_MediaStop), [&remote] { remote.stop(); });
    bind(QKeyCombination(Qt::Key_MediaTogglePlayPause), [&remote] { remote.playPause(); });
    bind(QKeyCombination(Qt::Key_VolumeUp), [&remote] { remote.stepVolume(kVolumeStep); });
    bind(QKeyCombination(Qt::Key_VolumeDown), [&remote] { remote.stepVolume(-kVolumeStep); });
}

}  // namespace koriva::app
