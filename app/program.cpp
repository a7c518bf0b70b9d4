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
    QApplication::setApplicationDisplayName(QString::fromUtf8(koriva::resources::kProductName));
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
