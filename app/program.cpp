// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

#include "form1.h"
#include "koriva_resources.h"
#include "style_manager.h"

#include <QApplication>
#include <QtGlobal>

namespace koriva::app {
namespace {

// What the window repaints steadily is the level bars: thin strips, 20
// times a second. Through X11 shared memory, Qt waits for the X server to
// be done with the last strip before it paints the next one, a round trip
// every time; sent over the connection instead, a strip is a few hundred
// bytes and nothing waits. The window is small and of a fixed size, so a
// whole repaint costs little either way. Someone who set the variable
// keeps their choice.
void sendRepaintsOverTheXConnection()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

}  // namespace

int RunProgram(int& argc, char** argv, const StartupHooks& hooks)
{
    sendRepaintsOverTheXConnection();
    // Qt scales the layout to the screen's density by itself.
    QApplication application(argc, argv);
    // The main window owns its task-bar entry: that is how Qt works anyway.
    QApplication::setApplicationName(QStringLiteral("koriva-fm-player"));
    // The application's title is the main window's caption, which the task
    // bar shows. It is not set as Qt's display name: on X11 Qt appends that
    // to every other window's title, and the boxes must read "Error",
    // "Bestätigen" or "Informationen" alone.
    QApplication::setApplicationVersion(QString::fromUtf8(koriva::resources::kFileVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/koriva/window-icon.png")));

    TStyleManager::TrySetStyle(QStringLiteral("Aqua Graphite"), true);
    if (hooks.applicationReady)
        hooks.applicationReady(application);

    TForm1 Form1;
    if (hooks.windowCreated)
        hooks.windowCreated(Form1);
    Form1.show();
    QApplication::exec();
    return 0;
}

}  // namespace koriva::app
