// Runs the whole program as main() does, with one scripted user, and says on
// stdout what happened, one line each:
//   BOX <caption>|<text, line breaks as \n>   a message dialog was shown
//   OPEN <address>                           the shell was asked to open it
//   ON SCREEN                                the main window's window was exposed
//   CLOSE                                    the menu command "Close" is chosen
//
// Scripts (argv[1]; argv[2] is the web host to use):
//   update-yes          answer the update question with Ja and the notice
//                       with OK; the program must then end by itself
//   menu-close-playing  press the MP3 button and, once it plays, choose
//                       "Close" in the menu; the program must end by itself
#include "dialog_answerer.h"
#include "form1.h"
#include "program.h"
#include "program_exit.h"
#include "shared_state.h"
#include "shell_execute.h"
#include "station_info.h"
#include "ui_form1.h"

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <string>

namespace {

void Say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

TForm1* theForm = nullptr;

// The widget counts as shown already while its show event runs the update
// check; what the user sees is its window being exposed on the screen.
class ExposeWatcher : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !reported_ && theForm != nullptr &&
            watched == theForm->windowHandle() && theForm->windowHandle()->isExposed()) {
            reported_ = true;
            Say(QStringLiteral("ON SCREEN"));
        }
        return false;
    }

private:
    bool reported_ = false;
};

void Report(const koriva::test::SeenDialog& seen)
{
    QString text = seen.text;
    Say(QStringLiteral("BOX %1|%2").arg(seen.caption, text.replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string script = argc > 1 ? argv[1] : "";
    const QString webHost = argc > 2 ? QString::fromUtf8(argv[2]) : QString();
    std::unique_ptr<ExposeWatcher> watcher;
    std::unique_ptr<koriva::test::DialogAnswerer> answerer;

    koriva::app::StartupHooks hooks;
    hooks.applicationReady = [&](QApplication& app) {
        koriva::station::SetWebHostForTesting(webHost);
        koriva::winapi::SetShellOpenHookForTesting([](const QString& address) { Say("OPEN " + address); });
        watcher = std::make_unique<ExposeWatcher>();
        app.installEventFilter(watcher.get());
        using koriva::test::Answer;
        answerer = std::make_unique<koriva::test::DialogAnswerer>(
            script == "update-yes" ? std::vector<Answer>{Answer::ClickYes, Answer::ClickOk} : std::vector<Answer>{},
            &Report);
    };
    hooks.windowCreated = [&](TForm1& form) {
        theForm = &form;
        if (script != "menu-close-playing") {
            return;
        }
        QTimer::singleShot(300, &form, [&form] {
            form.ui()->Button2->click();
            auto* poll = new QTimer(&form);  // owned by the window
            QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
                if (cthread.load() == 0 && form.ui()->ProgressBar1->value() > 0) {
                    poll->stop();
                    Say(QStringLiteral("CLOSE"));
                    form.ui()->Optimizer1->trigger();
                }
            });
            poll->start(50);
        });
    };
    const int code = koriva::app::RunProgram(argc, argv, hooks);
    koriva::app::EndProcess(code);
}
