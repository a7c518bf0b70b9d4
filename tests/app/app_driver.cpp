// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the whole program as main() does, with one scripted thing to do, and
// says on stdout what happened, one line each:
//   BOX <title>|<text, line breaks as \n>   a message box was shown
//   OPEN <address>                          the shell was asked to open it
//   SHOWN                                   the main window's show event came
//   ON SCREEN                               the main window's window was exposed
//   CLOSE                                   the driver is about to close the window
//
// Scripts (argv[1]):
//   start             accept every box; close the window 300 ms after it appears
//   close-idle        close 300 ms after the window appears
//   close-connecting  connect to a server that never answers, close while it waits
//   close-buffering   press the MP3 button, close at the first buffering notice
//   close-playing     press the MP3 button, close once it plays
//   close-failure-box connect to a closed port, close while the failure box is open
//   close-random SEED  by SEED: press the MP3 or the AAC button, connect to a
//                     closed port (its failure box stays open) or to a server
//                     that never answers, then close at a moment 0-1500 ms
//                     later; says what it was doing first:
//                     STATE <what> after <ms> ms: worker running|done, box up|none, status <text>
//                     and FAILED <code> for a connection that failed
//   update-yes HOST   with HOST as the web host: answer the update question
//                     with Ja and the notice with OK; the program must then
//                     end by itself
//   menu-close-playing HOST  press the MP3 button and, once it plays, choose
//                     "Close" in the menu; the program must end by itself
// The shell never opens anything: each address it is handed is said instead.
#include "box_closer.h"
#include "connection.h"
#include "form1.h"
#include "player_notification.h"
#include "program.h"
#include "program_exit.h"
#include "shared_state.h"
#include "shell_execute.h"
#include "station_info.h"
#include "ui_form1.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string script;
bool closingScheduled = false;

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void closeSoon(TForm1& form, int delayMs)
{
    if (closingScheduled)
        return;
    closingScheduled = true;
    QTimer::singleShot(delayMs, &form, [&form] {
        say(QStringLiteral("CLOSE"));
        form.close();
    });
}

void onMessage(TForm1& form, const TMessage& message)
{
    if (script == "close-random" && message.Msg == WM_INFO_UPDATE &&
        message.WParam == koriva::playback::kConnectionFailed)
        say(QStringLiteral("FAILED %1").arg(static_cast<std::int32_t>(message.LParam)));
    if (script == "close-buffering" && message.Msg == WM_INFO_UPDATE && message.WParam == koriva::playback::kBuffering)
        closeSoon(form, 0);
}

// close-random: which connection to start and when to close, from the seed.
void closeAtRandom(TForm1& form, unsigned long seed)
{
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const int kind = std::uniform_int_distribution<int>(0, 3)(random);
    const int delayMs = std::uniform_int_distribution<int>(0, 1500)(random);
    static const char* const kinds[] = {"mp3", "aac", "failing", "silent"};
    if (kind == 0) {
        form.ui()->Button2->click();
    } else if (kind == 1) {
        form.ui()->Button6->click();
    } else if (kind == 2) {
        koriva::playback::StartConnectionWorker("http://127.0.0.1:1/closed");
    } else {
        // A server that takes the connection and never answers: the worker
        // waits inside the open until the close.
        auto* silent = new QTcpServer(&form);  // owned by the window
        silent->listen(QHostAddress::LocalHost);
        static std::string url;  // the worker's address must outlive it
        url = "http://127.0.0.1:" + std::to_string(silent->serverPort()) + "/never";
        koriva::playback::StartConnectionWorker(url.c_str());
    }
    closingScheduled = true;
    QTimer::singleShot(delayMs, &form, [&form, kind, delayMs] {
        const bool boxUp = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        say(QStringLiteral("STATE %1 after %2 ms: worker %3, box %4, status %5")
                .arg(QLatin1String(kinds[kind]))
                .arg(delayMs)
                .arg(cthread.load() != 0 ? QStringLiteral("running") : QStringLiteral("done"))
                .arg(boxUp ? QStringLiteral("up") : QStringLiteral("none"))
                .arg(form.ui()->Label4->text()));
        say(QStringLiteral("CLOSE"));
        form.close();
    });
}

void sayBox(const QString& title, QString text)
{
    say(QStringLiteral("BOX %1|%2").arg(title, text.replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
}

// The widget counts as shown already while its show event runs the update
// check; what the user sees is its window being exposed on the screen.
class ShowWatcher : public QObject {
public:
    TForm1* form = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<TForm1*>(watched) != nullptr)
            say(QStringLiteral("SHOWN"));
        if (event->type() == QEvent::Expose && !exposed_ && form != nullptr && watched == form->windowHandle() &&
            form->windowHandle()->isExposed()) {
            exposed_ = true;
            say(QStringLiteral("ON SCREEN"));
        }
        return false;
    }

private:
    bool exposed_ = false;
};

// menu-close-playing: once the MP3 stream plays, "Close" in the menu.
void closeByMenuOncePlaying(TForm1& form)
{
    form.ui()->Button2->click();
    auto* poll = new QTimer(&form);  // owned by the window
    QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
        if (cthread.load() == 0 && form.ui()->ProgressBar1->value() > 0) {
            poll->stop();
            say(QStringLiteral("CLOSE"));
            form.ui()->Optimizer1->trigger();
        }
    });
    poll->start(50);
}

}  // namespace

int main(int argc, char** argv)
{
    script = argc > 1 ? argv[1] : "start";
    std::unique_ptr<ShowWatcher> watcher;
    std::unique_ptr<koriva::test::BoxCloser> closer;
    std::unique_ptr<QTcpServer> silentServer;
    static std::string silentUrl;
    const bool endsByItself = script == "update-yes" || script == "menu-close-playing";

    koriva::app::StartupHooks hooks;
    hooks.applicationReady = [&](QApplication& app) {
        koriva::winapi::SetShellOpenHookForTesting([](const QString& address) { say("OPEN " + address); });
        watcher = std::make_unique<ShowWatcher>();
        app.installEventFilter(watcher.get());
        using koriva::test::Answer;
        if (endsByItself) {
            koriva::station::SetWebHostForTesting(argc > 2 ? QString::fromUtf8(argv[2]) : QString());
            closer = std::make_unique<koriva::test::BoxCloser>(
                script == "update-yes" ? std::vector<Answer>{Answer::ClickYes, Answer::ClickOk} : std::vector<Answer>{},
                [](const koriva::test::SeenBox& box) { sayBox(box.title, box.text); });
        } else if (script != "close-failure-box" && script != "close-random") {
            closer = std::make_unique<koriva::test::BoxCloser>(
                [](QMessageBox& box) { sayBox(box.windowTitle(), box.text()); });
        }
    };
    const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    hooks.windowCreated = [&](TForm1& form) {
        watcher->form = &form;
        if (endsByItself) {
            if (script == "menu-close-playing")
                QTimer::singleShot(300, &form, [&form] { closeByMenuOncePlaying(form); });
            return;
        }
        TForm1::SetMessageHookForTesting(&onMessage);
        QTimer::singleShot(300, &form, [&form, &silentServer, seed] {
            if (script == "start" || script == "close-idle") {
                closeSoon(form, 0);
            } else if (script == "close-connecting") {
                silentServer = std::make_unique<QTcpServer>();
                silentServer->listen(QHostAddress::LocalHost);
                silentUrl = "http://127.0.0.1:" + std::to_string(silentServer->serverPort()) + "/never";
                koriva::playback::StartConnectionWorker(silentUrl.c_str());
                closeSoon(form, 500);
            } else if (script == "close-buffering") {
                form.ui()->Button2->click();
            } else if (script == "close-playing") {
                form.ui()->Button2->click();
                auto* poll = new QTimer(&form);  // owned by the window
                QObject::connect(poll, &QTimer::timeout, &form, [&form] {
                    if (cthread.load() == 0 && form.ui()->ProgressBar1->value() > 0)
                        closeSoon(form, 300);
                });
                poll->start(50);
            } else if (script == "close-failure-box") {
                koriva::playback::StartConnectionWorker("http://127.0.0.1:1/closed");
                auto* poll = new QTimer(&form);  // owned by the window
                QObject::connect(poll, &QTimer::timeout, &form, [&form] {
                    if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr)
                        closeSoon(form, 100);
                });
                poll->start(20);
            } else if (script == "close-random") {
                closeAtRandom(form, seed);
            }
        });
    };
    const int code = koriva::app::RunProgram(argc, argv, hooks);
    koriva::app::EndProcess(code);
}
