// SPDX-License-Identifier: GPL-3.0-or-later
// The two kinds of message dialog, driven from inside their modal loop as a
// user would: captions, icons, buttons, defaults, Escape and the close box,
// plain text and the place on the screen.

#include "box_closer.h"
#include "message_dialog.h"

#include <QApplication>
#include <QtTest/QTest>

using koriva::test::Answer;
using koriva::test::BoxCloser;
using koriva::test::VerifyInformationBox;

// Runs MessageDlg() once for each way of leaving a box and checks both the returned code and the
// box as the user saw it. MessageDlg() blocks in its modal loop, so the BoxCloser is created
// first; from inside that loop it notes title, icon, text and buttons and gives the answer. The
// checks then read its notes, as the box is closed by that time.
Q_DECLARE_METATYPE(Answer)

class MessageDialogTest : public QObject {
    Q_OBJECT

private slots:
    void confirmation_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("result");
        QTest::newRow("click Ja") << Answer::ClickYes << mrYes;
        QTest::newRow("Enter takes the default Ja") << Answer::Enter << mrYes;
        QTest::newRow("click Nein") << Answer::ClickNo << mrNo;
        // Escape and the close box have no result of their own: both give the code of the escape
        // button, here Nein.
        QTest::newRow("Escape answers Nein") << Answer::Escape << mrNo;
        QTest::newRow("close box answers Nein") << Answer::CloseBox << mrNo;
    }

    void confirmation()
    {
        QFETCH(Answer, answer);
        QFETCH(int, result);
        BoxCloser answerer({answer});
        // Blank lines, trailing spaces and tags must come back unchanged; read as rich text, the
        // tags would vanish and the line breaks collapse.
        const QString text = QStringLiteral("first line: \n\n<b>bold?</b>\n\nlast line?  ");

        const int got =
            MessageDlg(text, TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, 0, TMsgDlgBtn::mbYes);

        QCOMPARE(got, result);
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.seen().size(), 1);
        const auto& seen = answerer.seen().front();
        QCOMPARE(seen.title, QStringLiteral("Bestätigen"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.format, Qt::PlainText);
        // The count and the two lookups together fix the set of buttons but not their order.
        QCOMPARE(seen.buttons.size(), 2);
        QVERIFY(seen.buttons.contains(QStringLiteral("&Ja")));
        QVERIFY(seen.buttons.contains(QStringLiteral("&Nein")));
        QCOMPARE(seen.defaultButton, QStringLiteral("&Ja"));
        QCOMPARE(seen.escapeButton, QStringLiteral("&Nein"));
        QVERIFY(seen.applicationModal);
        QVERIFY(!seen.hasParent);
        QVERIFY(seen.centredOnScreen);
    }

    void information_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("click OK") << Answer::ClickOk;
        QTest::newRow("Enter") << Answer::Enter;
        QTest::newRow("Escape") << Answer::Escape;
        QTest::newRow("close box") << Answer::CloseBox;
    }

    // With OK as the single button, Escape and the close box also give mrOk, so a caller can't
    // tell how the user left the box.
    void information()
    {
        QFETCH(Answer, answer);
        BoxCloser answerer({answer});
        const QString text = QStringLiteral("KORIVA FM PLAYER   \nVersion 1.0\nRelease 11.10.2016");

        const int got = MessageDlg(text, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK);

        QCOMPARE(got, mrOk);
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.seen().size(), 1);
        VerifyInformationBox(answerer.seen().front(), text);
    }
};

QTEST_MAIN(MessageDialogTest)
#include "message_dialog_test.moc"
