// SPDX-License-Identifier: GPL-3.0-or-later
// Visual styles by name, each a style sheet carried as a resource.
#pragma once

#include <QString>

namespace koriva::app {

class TStyleManager {
public:
    // Switches the application to the style `name`. When there is no such
    // style and `showErrorDialog` is set, says so in an error box; the look
    // then stays as it was. Returns whether the style was set.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);
};

}  // namespace koriva::app
