// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace koriva::app {

// Centres a copy of the window's frame rectangle, then moves the window there in one step.
void CentreOnScreen(QWidget& window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // move() places a window by its frame's corner, so no border is subtracted.
    window.move(frame.topLeft());
}

}  // namespace koriva::app
