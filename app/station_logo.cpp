// SPDX-License-Identifier: GPL-3.0-or-later
#include "station_logo.h"

namespace koriva::app {

// Picks one of two pictures by density, shrinks it if the room is too small and marks it with its
// density.
QPixmap StationLogo(QSize room, qreal devicePixelRatio)
{
    const bool dense = devicePixelRatio > 1.0;
    QPixmap logo(dense ? QStringLiteral(":/koriva/station-logo@2x.png") : QStringLiteral(":/koriva/station-logo.png"));
    // The picture's density, not the screen's: at ratio 1.5 a room of 100 by 40 becomes 200 by 80
    // below.
    const qreal density = dense ? 2.0 : 1.0;
    // The room in the picture's own pixels.
    const QSize space = (QSizeF(room) * density).toSize();
    if (logo.width() > space.width() || logo.height() > space.height())
        logo = logo.scaled(space, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logo.setDevicePixelRatio(density);
    return logo;
}

}  // namespace koriva::app
