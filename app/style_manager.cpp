// SPDX-License-Identifier: GPL-3.0-or-later
#include "style_manager.h"

#include "koriva_resources.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStyleFactory>

namespace koriva::app {

namespace {

// Looks a style up by name in a fixed table, reads its sheet and applies it to the whole
// application. The sheet is read before anything is changed, so a failed call leaves the look
// alone. The QApplication must exist by then.
struct StyleEntry {
    const char* name;
    const char* sheet;  // resource path
};

// Each style sheet is drawn over Fusion, which honours the palette and the
// sheet alike on every platform.
constexpr StyleEntry kStyles[] = {
    {"Aqua Graphite", ":/koriva/styles/aqua-graphite.qss"},
};

}  // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    koriva::resources::InitResources();
    QString sheet;
    bool found = false;
    for (const StyleEntry& style : kStyles) {
        if (name.compare(QLatin1String(style.name), Qt::CaseInsensitive) != 0)
            continue;
        QFile file(QString::fromLatin1(style.sheet));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            sheet = QString::fromUtf8(file.readAll());
            found = true;
        }
        // A matching name ends the search even if its sheet could not be opened, which then counts
        // as not found.
        break;
    }
    if (!found) {
        if (showErrorDialog)
            QMessageBox::critical(nullptr, QString(), QStringLiteral("Style '%1' not found.").arg(name));
        return false;
    }
    // Without Fusion the sheet goes over the current style and the call still succeeds. setStyle()
    // takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    qApp->setStyleSheet(sheet);
    return true;
}

}  // namespace koriva::app
