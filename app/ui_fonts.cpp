// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui_fonts.h"

#include <QFont>
#include <QStringList>

namespace koriva::app {

void InstallFontFallbacks()
{
    // Tahoma and MS Sans Serif run narrower than DejaVu Sans; its condensed
    // cut comes closest in width, with the plain cut as the last resort.
    const QStringList narrowSans{QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                 QStringLiteral("Nimbus Sans Narrow")};
    for (const QString& family : {QStringLiteral("Tahoma"), QStringLiteral("MS Sans Serif")}) {
        if (QFont::substitutes(family).isEmpty())
            QFont::insertSubstitutions(family, narrowSans);
    }
}

}  // namespace koriva::app
