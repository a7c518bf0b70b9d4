// SPDX-License-Identifier: GPL-3.0-or-later
// Closes the message boxes a test provokes, from inside their modal loop,
// and remembers what each showed. Either every box is accepted as it comes,
// or the boxes are answered as a user would, one scripted answer each: a
// button pressed with the mouse, Enter, Escape or the close box.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtTest/QTest>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace koriva::test {

enum class Answer {
    ClickYes,  // the "&Ja" button
    ClickNo,   // the "&Nein" button
    ClickOk,   // the "OK" button
    Enter,     // the default button
    Escape,
    CloseBox,  // the window's close box
};

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;    // texts, left to right as Qt lays them out
    QString defaultButton;  // text of the default button
    QString escapeButton;   // text of the button Escape presses
    Qt::TextFormat format = Qt::AutoText;
    bool applicationModal = false;
    bool centredOnScreen = false;
    bool hasParent = true;
};

// The box an information message shows: titled "Informationen", its icon,
// `text` as plain text and one OK button, application modal and centred.
inline void VerifyInformationBox(const SeenBox& seen, const QString& text)
{
    QCOMPARE(seen.title, QStringLiteral("Informationen"));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(seen.defaultButton, QStringLiteral("OK"));
    QCOMPARE(seen.escapeButton, QStringLiteral("OK"));
    QVERIFY(seen.applicationModal);
    QVERIFY(seen.centredOnScreen);
}

class BoxCloser : public QObject {
public:
    // Accepts every box; `onBox` (if set) runs while it is still open.
    explicit BoxCloser(std::function<void(QMessageBox&)> onBox = {}) : onBox_(std::move(onBox)) { start(20); }

    // Answers the boxes in turn with `answers`; `onSeen` (if set) hears of
    // each box before it is answered. A box that comes when no answer is
    // left is closed with Escape and counted as unexpected, so that a
    // failing test cannot hang in a modal loop.
    explicit BoxCloser(std::vector<Answer> answers, std::function<void(const SeenBox&)> onSeen = {})
        : answers_(std::in_place, answers.begin(), answers.end()), onSeen_(std::move(onSeen))
    {
        start(10);
    }

    [[nodiscard]] const QList<SeenBox>& seen() const { return seen_; }
    [[nodiscard]] int unexpected() const { return unexpected_; }

private:
    void start(int intervalMs)
    {
        timer_.setInterval(intervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    static QString buttonText(const QAbstractButton* b) { return b != nullptr ? b->text() : QString(); }

    static SeenBox look(const QMessageBox& box)
    {
        SeenBox seen;
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.icon = box.icon();
        for (const QAbstractButton* b : box.buttons())
            seen.buttons << b->text();
        seen.defaultButton = buttonText(box.defaultButton());
        seen.escapeButton = buttonText(box.escapeButton());
        seen.format = box.textFormat();
        seen.applicationModal = box.windowModality() == Qt::ApplicationModal;
        seen.hasParent = box.parentWidget() != nullptr;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QPoint offset = box.frameGeometry().center() - screen->availableGeometry().center();
            seen.centredOnScreen = offset.manhattanLength() <= 4;
        }
        return seen;
    }

    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || busy_)
            return;
        if (!answers_) {
            busy_ = true;
            seen_.append(look(*box));
            if (onBox_)
                onBox_(*box);
            box->accept();
            busy_ = false;
            return;
        }
        // A scripted answer may take a moment to close its box: one box,
        // one answer.
        if (box == current_.data() || !box->isVisible())
            return;
        current_ = box;
        seen_.append(look(*box));
        if (onSeen_)
            onSeen_(seen_.back());
        if (answers_->empty()) {
            ++unexpected_;
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        const Answer answer = answers_->front();
        answers_->pop_front();
        switch (answer) {
        case Answer::ClickYes:
            click(box, QStringLiteral("&Ja"));
            break;
        case Answer::ClickNo:
            click(box, QStringLiteral("&Nein"));
            break;
        case Answer::ClickOk:
            click(box, QStringLiteral("OK"));
            break;
        case Answer::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Answer::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Answer::CloseBox:
            box->close();
            break;
        }
    }

    void click(QMessageBox* box, const QString& text)
    {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        }
        ++unexpected_;
        QTest::keyClick(box, Qt::Key_Escape);
    }

    QTimer timer_;
    std::function<void(QMessageBox&)> onBox_;
    std::optional<std::deque<Answer>> answers_;  // set: scripted answers
    std::function<void(const SeenBox&)> onSeen_;
    QList<SeenBox> seen_;
    QPointer<QMessageBox> current_;
    bool busy_ = false;
    int unexpected_ = 0;
};

}  // namespace koriva::test
