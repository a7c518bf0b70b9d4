#include "program.h"

#include "form1.h"
#include "koriva_resources.h"
#include "style_manager.h"

#include <QApplication>

namespace koriva::app {

int RunProgram(int& argc, char** argv, const StartupHooks& hooks)
{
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

} // namespace koriva::app
