// SPDX-License-Identifier: GPL-3.0-or-later
// Where a window goes on the screen.
#pragma once

class QWidget;

namespace koriva::app {

// Moves `window` so that its frame, as large as it is now, sits in the middle
// of the primary screen's free area (without the panels). Without a screen
// it stays where it is.
void CentreOnScreen(QWidget& window);

}  // namespace koriva::app
