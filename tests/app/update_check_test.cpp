// SPDX-License-Identifier: GPL-3.0-or-later
// The update check as the user meets it: the real main window's show handler
// fetches the update file from the rig's fixture server, and the dialogs that
// come up are answered from inside their modal loop. For each case: the
// version field, the question (if any) with its exact text, the notice after
// Yes, the address handed to the shell and whether the main window was
// closed. One window serves the whole table (creating one opens the audio
// device); a separate case shows a fresh window to see that its first show
// runs the check.

#include "box_closer.h"
#include "form1.h"
#include "shell_execute.h"
#include "station_info.h"
#include "ui_form1.h"
#include "update_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <memory>
#include <stdexcept>
#include <vector>

using koriva::test::Answer;
using koriva::test::BoxCloser;
using Answers = std::vector<Answer>;

Q_DECLARE_METATYPE(Answers)

namespace {

enum class Server { Fixture, RefusedPort };
enum class Shell { Captures, Throws };

const QString kInstallNotice = QStringLiteral(
    "The download process starts now on your internet browser.\n"
    "Please save the installation file \"setup_koriva_fm.zip\" on your desktop and start the installation.   \n"
    "Updating the KORIVA FM PLAYER needs only a few seconds.");

QString Question(const QString& fetched, const QString& host)
{
    return QStringLiteral("A new update for the KORIVA FM PLAYER is availible: \n\n") + fetched +
           QStringLiteral("\n\nDo you like to download it now from ") + host + QStringLiteral("?  ");
}

// Counts the close events the window accepts: the "ordinary close".
class CloseWatcher : public QObject {
public:
    int closes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Shell)

class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Closing the window here must not end the test's own event loops.
        QApplication::setQuitOnLastWindowClosed(false);
        fixtureHost_ = QString::fromStdString(koriva::test::FixtureHost());
        form_ = std::make_unique<TForm1>();
        form_->installEventFilter(&watcher_);
    }

    void cleanupTestCase() { form_.reset(); }

    void cleanup() { koriva::winapi::SetShellOpenHookForTesting({}); }

    void firstShow_data()
    {
        QTest::addColumn<QString>("fixtureCase");
        QTest::addColumn<Server>("server");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<Shell>("shell");
        QTest::addColumn<QString>("field");    // the version field's whole text
        QTest::addColumn<QString>("fetched");  // null: no question at all
        QTest::addColumn<bool>("accepted");    // installer opened, notice shown, window closed

        const QString none;  // no question
        const QString noticePrefix = QStringLiteral("New update availible: ");
        // clang-format off
        QTest::newRow("exact version: nothing to say") << "exact" << Server::Fixture << Answers{} << Shell::Captures
            << "Version 1.0" << none << false;
        QTest::newRow("line break after the version, No") << "exact_lf" << Server::Fixture << Answers{Answer::ClickNo}
            << Shell::Captures << noticePrefix + "Version 1.0\n" << "Version 1.0\n" << false;
        QTest::newRow("Version 1.1, Ja then OK") << "v11" << Server::Fixture
            << Answers{Answer::ClickYes, Answer::ClickOk} << Shell::Captures
            << noticePrefix + "Version 1.1" << "Version 1.1" << true;
        QTest::newRow("Version 1.1, Enter twice (the defaults)") << "v11" << Server::Fixture
            << Answers{Answer::Enter, Answer::Enter} << Shell::Captures
            << noticePrefix + "Version 1.1" << "Version 1.1" << true;
        QTest::newRow("Version 1.1, Escape") << "v11" << Server::Fixture << Answers{Answer::Escape} << Shell::Captures
            << noticePrefix + "Version 1.1" << "Version 1.1" << false;
        QTest::newRow("Version 1.1, close box") << "v11" << Server::Fixture << Answers{Answer::CloseBox}
            << Shell::Captures << noticePrefix + "Version 1.1" << "Version 1.1" << false;
        QTest::newRow("Version 1.1, Ja on a shell that fails") << "v11" << Server::Fixture
            << Answers{Answer::ClickYes, Answer::Escape} << Shell::Throws
            << noticePrefix + "Version 1.1" << "Version 1.1" << true;
        QTest::newRow("small v differs") << "lower" << Server::Fixture << Answers{Answer::ClickNo} << Shell::Captures
            << noticePrefix + "version 1.0" << "version 1.0" << false;
        QTest::newRow("longer text: first 12 characters") << "v101" << Server::Fixture << Answers{Answer::Escape}
            << Shell::Captures << noticePrefix + "Version 1.0." << "Version 1.0." << false;
        QTest::newRow("lower version is offered too") << "v09" << Server::Fixture << Answers{Answer::ClickNo}
            << Shell::Captures << noticePrefix + "Version 0.9" << "Version 0.9" << false;
        QTest::newRow("markup shows as written") << "html_b" << Server::Fixture << Answers{Answer::ClickNo}
            << Shell::Captures << noticePrefix + "<b>Version 2" << "<b>Version 2" << false;
        QTest::newRow("empty body") << "empty" << Server::Fixture << Answers{Answer::ClickNo} << Shell::Captures
            << noticePrefix << "" << false;
        QTest::newRow("404: silent") << "notfound" << Server::Fixture << Answers{} << Shell::Captures
            << "Version 1.0" << none << false;
        QTest::newRow("redirect: silent") << "redirect" << Server::Fixture << Answers{} << Shell::Captures
            << "Version 1.0" << none << false;
        QTest::newRow("refused port: silent") << "exact" << Server::RefusedPort << Answers{} << Shell::Captures
            << "Version 1.0" << none << false;
        QTest::newRow("server never answers: silent") << "hang" << Server::Fixture << Answers{} << Shell::Captures
            << "Version 1.0" << none << false;
        QTest::newRow("10 MiB body") << "huge" << Server::Fixture << Answers{Answer::ClickNo} << Shell::Captures
            << noticePrefix + kHugeStart << kHugeStart << false;
        QTest::newRow("endless body") << "endless" << Server::Fixture << Answers{Answer::ClickNo} << Shell::Captures
            << noticePrefix + kEndlessStart << kEndlessStart << false;
        // clang-format on
    }

    void firstShow()
    {
        QFETCH(QString, fixtureCase);
        QFETCH(Server, server);
        QFETCH(Answers, answers);
        QFETCH(Shell, shell);
        QFETCH(QString, field);
        QFETCH(QString, fetched);
        QFETCH(bool, accepted);

        koriva::test::ChooseUpdateCase(fixtureHost_.toStdString(), fixtureCase.toStdString());
        const koriva::test::RefusingPort refusing;
        const QString host = server == Server::Fixture ? fixtureHost_ : QString::fromStdString(refusing.Host());
        koriva::station::SetWebHostForTesting(host);

        QStringList opened;
        koriva::winapi::SetShellOpenHookForTesting([&opened, shell](const QString& address) {
            opened << address;
            if (shell == Shell::Throws) {
                throw std::runtime_error("no browser");
            }
        });

        form_->ui()->Memo1->clear();
        watcher_.closes = 0;
        BoxCloser answerer(answers);

        QElapsedTimer clock;
        clock.start();
        form_->FormShow(form_.get());
        const qint64 tookMs = clock.elapsed();

        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(form_->ui()->Memo1->toPlainText(), field);
        // A silent server may hold the window back only for the GET's own
        // time-out (10 s), not for as long as it likes.
        QVERIFY2(tookMs < 13000, qPrintable(QString::number(tookMs)));

        const auto& seen = answerer.seen();
        const qsizetype expectedDialogs = fetched.isNull() ? 0 : accepted ? 2 : 1;
        QCOMPARE(seen.size(), expectedDialogs);
        if (!fetched.isNull()) {
            const auto& question = seen.front();
            QCOMPARE(question.title, QStringLiteral("Bestätigen"));
            QCOMPARE(question.icon, QMessageBox::Question);
            QCOMPARE(question.text, Question(fetched, host));
            QCOMPARE(question.format, Qt::PlainText);
            QCOMPARE(question.defaultButton, QStringLiteral("&Ja"));
            QCOMPARE(question.escapeButton, QStringLiteral("&Nein"));
            QVERIFY(question.centredOnScreen);
        }
        if (accepted) {
            const auto& notice = seen.back();
            QCOMPARE(notice.title, QStringLiteral("Informationen"));
            QCOMPARE(notice.icon, QMessageBox::Information);
            QCOMPARE(notice.text, kInstallNotice);
            QCOMPARE(notice.buttons, QStringList{QStringLiteral("OK")});
            QCOMPARE(opened,
                     QStringList{QStringLiteral("http://") + host + QStringLiteral("/download/setup_koriva_fm.zip")});
            QCOMPARE(watcher_.closes, 1);
        } else {
            QVERIFY(opened.isEmpty());
            QCOMPARE(watcher_.closes, 0);
        }
    }

    // The show event runs the check before the window appears; a No leaves
    // the window up with the notice in its field.
    void firstShowOfANewWindowAsksAndComesUpAfterNo()
    {
        koriva::test::ChooseUpdateCase(fixtureHost_.toStdString(), "v11");
        koriva::station::SetWebHostForTesting(fixtureHost_);
        form_.reset();
        auto form = std::make_unique<TForm1>();
        // Qt marks the widget visible before its show event; what counts is
        // whether its window is on screen yet.
        bool onScreenWhileAsked = true;
        QTimer::singleShot(0, [&form, &onScreenWhileAsked] {
            onScreenWhileAsked = form->windowHandle() != nullptr && form->windowHandle()->isVisible();
        });
        BoxCloser answerer({Answer::ClickNo});

        form->show();

        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().front().text, Question(QStringLiteral("Version 1.1"), fixtureHost_));
        QVERIFY(!onScreenWhileAsked);
        QVERIFY(form->windowHandle() != nullptr && form->windowHandle()->isVisible());
        QCOMPARE(form->ui()->Memo1->toPlainText(), QStringLiteral("New update availible: Version 1.1"));
    }

private:
    // How the fixture's long bodies begin (their first 12 characters).
    static inline const QString kHugeStart = QStringLiteral("Version 1.1\n");
    static inline const QString kEndlessStart = QStringLiteral("Version 1.1\n");

    QString fixtureHost_;
    std::unique_ptr<TForm1> form_;
    CloseWatcher watcher_;
};

QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
