// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's commands, chosen through the real menu actions of the main
// window: the three information boxes (caption, icon, text, button, Enter
// and Escape), and "Webpage" with a shell that captures, fails, or (on this
// headless desktop) cannot open anything at all.

#include "box_closer.h"
#include "form1.h"
#include "shell_execute.h"
#include "station_info.h"
#include "ui_form1.h"
#include "update_fixture.h"

#include <QAction>
#include <QApplication>
#include <QtTest/QTest>

#include <memory>
#include <stdexcept>
#include <vector>

using koriva::test::Answer;
using koriva::test::BoxCloser;
using koriva::test::VerifyInformationBox;

// Triggers the menu's own QAction objects on one form that serves the whole run, and checks what
// the user would get. A modal box holds up trigger() until it is closed, so a case sets up its
// BoxCloser first and reads what it saw afterwards. The shell hook and the web host are shared by
// the whole process: a case replaces them and cleanup() puts them back. The macro lets Answer
// serve as a test data column.
Q_DECLARE_METATYPE(Answer)

class MenuCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A closing box can be the last visible window, and Qt's default would then ask the
        // application to quit with cases still to run.
        QApplication::setQuitOnLastWindowClosed(false);
        form_ = std::make_unique<TForm1>();
    }

    void cleanupTestCase() { form_.reset(); }

    // QtTest calls this after each data row and test function, also after a failed check, so a
    // hook or host set by one case can't reach the next.
    void cleanup()
    {
        koriva::winapi::SetShellOpenHookForTesting({});
        koriva::station::SetWebHostForTesting(QStringLiteral(KORIVA_WEB_HOST));
    }

    void informationBox_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("text");

        // Written out as the user reads them: built from the program's own
        // constants, a changed text would pass unseen. Only the web host is
        // the build's setting.
        const QString versionBox = QStringLiteral("KORIVA FM PLAYER   \nVersion 1.0\nRelease 11.10.2016");
        const QString copyright = QStringLiteral("Koriva Media Software   \n"
                                                 "software.koriva-fm.example\n"
                                                 "Copyright (C) 2016 Koriva Media Software");
        const QString contact = QStringLiteral("KORIVA FM\n"
                                               "Mail: studio@koriva-fm.example   \n"
                                               "Web: ") +
                                QStringLiteral(KORIVA_WEB_HOST) + QStringLiteral("\nTelefax: +49 30 5550 1792");
        // Between them the rows leave a box in all four ways (OK, Enter, Escape, close box),
        // though no single box gets all four.
        QTest::newRow("Version, OK") << "Version1" << Answer::ClickOk << versionBox;
        QTest::newRow("Version, Escape") << "Version1" << Answer::Escape << versionBox;
        QTest::newRow("Copyright Notice, Enter") << "CopyrightNotice1" << Answer::Enter << copyright;
        QTest::newRow("Copyright Notice, Escape") << "CopyrightNotice1" << Answer::Escape << copyright;
        QTest::newRow("Contact, Enter") << "Contact1" << Answer::Enter << contact;
        QTest::newRow("Contact, close box") << "Contact1" << Answer::CloseBox << contact;
    }

    void informationBox()
    {
        QFETCH(QString, item);
        QFETCH(Answer, answer);
        QFETCH(QString, text);
        BoxCloser answerer({answer});

        Action(item)->trigger();

        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.seen().size(), 1);
        VerifyInformationBox(answerer.seen().front(), text);
    }

    void fixedValuesStayOnTheReservedName()
    {
        using namespace koriva::station;
        // Only the ends of the values are checked. The leading dot in the second suffix asks for a
        // name below the domain, so the bare domain would fail.
        QVERIFY(kContactMail.endsWith(QStringLiteral("@koriva-fm.example")));
        QVERIFY(kPublisherWebHost.endsWith(QStringLiteral(".koriva-fm.example")));
        QVERIFY(kFaxNumber.startsWith(QLatin1Char('+')));
    }

    void webpageOpensTheHomePageWithoutATrailingSlash()
    {
        // The port shows that the host goes into the address whole, with only the scheme before it
        // and nothing after it.
        koriva::station::SetWebHostForTesting(QStringLiteral("www.koriva-fm.example:8080"));
        QStringList opened;
        koriva::winapi::SetShellOpenHookForTesting([&opened](const QString& address) { opened << address; });
        BoxCloser answerer(std::vector<Answer>{});

        Action(QStringLiteral("Webpage1"))->trigger();
        // Runs the event loop a little longer, so that a box or a second opening put off to a
        // later event is counted too.
        QTest::qWait(50);

        QCOMPARE(opened, QStringList{QStringLiteral("http://www.koriva-fm.example:8080")});
        QCOMPARE(answerer.seen().size(), 0);
    }

    void webpageOnAFailingShellSaysNothing()
    {
        // An exception the menu command let through would leave trigger() and end the case before
        // its check.
        koriva::winapi::SetShellOpenHookForTesting([](const QString&) { throw std::runtime_error("no shell"); });
        BoxCloser answerer(std::vector<Answer>{});

        Action(QStringLiteral("Webpage1"))->trigger();
        QTest::qWait(50);

        QCOMPARE(answerer.seen().size(), 0);
    }

    void webpageWithNoBrowserSaysNothing()
    {
        // No hook: Qt's desktop services of the headless platform, which has
        // no browser to hand the address to.
        BoxCloser answerer(std::vector<Answer>{});

        Action(QStringLiteral("Webpage1"))->trigger();
        QTest::qWait(50);

        QCOMPARE(answerer.seen().size(), 0);
    }

    void versionStaysOursAfterTheUpdateNotice()
    {
        const std::string host = koriva::test::FixtureHost();
        koriva::test::ChooseUpdateCase(host, "v11");
        koriva::station::SetWebHostForTesting(QString::fromStdString(host));
        {
            // Nein keeps the program running; Ja would go on to the download and end it. The inner
            // scope removes this answerer before the next one is made, so only one at a time
            // handles boxes.
            BoxCloser answerer({Answer::ClickNo});
            form_->FormShow(form_.get());
            QCOMPARE(answerer.seen().size(), 1);
        }
        QCOMPARE(form_->ui()->Memo1->toPlainText(), QStringLiteral("New update availible: Version 1.1"));

        BoxCloser answerer({Answer::ClickOk});
        Action(QStringLiteral("Version1"))->trigger();

        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().front().text, QStringLiteral("KORIVA FM PLAYER   \nVersion 1.0\nRelease 11.10.2016"));
    }

private:
    QAction* Action(const QString& name)
    {
        // findChild() searches the whole object tree by object name. A wrong name stops the entire
        // run at once, because callers use the result unchecked.
        auto* action = form_->findChild<QAction*>(name);
        if (action == nullptr) {
            qFatal("no menu action %s", qPrintable(name));
        }
        return action;
    }

    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(MenuCommandsTest)
#include "menu_commands_test.moc"
