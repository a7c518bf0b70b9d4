// SPDX-License-Identifier: GPL-3.0-or-later
// The station logo for the window's image, drawn for the screen's density.
#pragma once

#include <QPixmap>
#include <QSize>

namespace koriva::app {

// The logo picture for an image of `room` (in layout pixels) on a screen of
// `devicePixelRatio`: the picture drawn at twice the size on a screen
// denser than 1, so nothing is blown up; scaled down, keeping its
// proportions, where it is larger than the room, and never enlarged.
QPixmap StationLogo(QSize room, qreal devicePixelRatio);

}  // namespace koriva::app
