// SPDX-License-Identifier: GPL-3.0-or-later
#include "koriva_resources.h"

#include <QtCore/QDir>
#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE declares its symbol in the enclosing namespace, so it must
// be used outside ours.
static void initKorivaQrc()
{
    Q_INIT_RESOURCE(koriva);
}

namespace koriva::resources {

void InitResources()
{
    static const bool done = (initKorivaQrc(), true);
    (void)done;
}

}  // namespace koriva::resources
