#pragma once
// Answers the program's message dialogs as a user would, from inside their
// modal loop: a timer looks for the active modal message box, notes what it
// shows and then presses a button, Enter, Escape or the close box.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QtTest/QTest>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace koriva::test {

enum class Answer {
    ClickYes,   // the "&Ja" button
    ClickNo,    // the "&Nein" button
    ClickOk,    // the "OK" button
    Enter,      // the default button
    Escape,
    CloseBox,   // the window's close box
};

struct SeenDialog {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;        // texts, left to right as Qt lays them out
    QString defaultButton;      // text of the default button
    QString escapeButton;       // text of the button Escape presses
    Qt::TextFormat format = Qt::AutoText;
    bool applicationModal = false;
    bool centredOnScreen = false;
    bool hasParent = true;
};

class DialogAnswerer : public QObject {
public:
    // `onSeen` (if set) hears of each dialog before it is answered.
    explicit DialogAnswerer(std::vector<Answer> answers, std::function<void(const SeenDialog&)> onSeen = {})
        : answers_(answers.begin(), answers.end()), onSeen_(std::move(onSeen))
    {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }

    [[nodiscard]] const std::vector<SeenDialog>& Seen() const { return seen_; }
    // Dialogs that came when no answer was left; they are closed with Escape
    // so that a failing test cannot hang in a modal loop.
    [[nodiscard]] int Unexpected() const { return unexpected_; }

private:
    static QString ButtonText(const QAbstractButton* b) { return b != nullptr ? b->text() : QString(); }

    static QAbstractButton* ButtonWithText(QMessageBox* box, const QString& text)
    {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }

    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box == current_.data() || !box->isVisible()) {
            return;
        }
        current_ = box;

        SeenDialog seen;
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
        }
        seen.defaultButton = ButtonText(box->defaultButton());
        seen.escapeButton = ButtonText(box->escapeButton());
        seen.format = box->textFormat();
        seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
        seen.hasParent = box->parentWidget() != nullptr;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QPoint offset = box->frameGeometry().center() - screen->availableGeometry().center();
            seen.centredOnScreen = offset.manhattanLength() <= 4;
        }
        seen_.push_back(seen);
        if (onSeen_) {
            onSeen_(seen);
        }

        if (answers_.empty()) {
            ++unexpected_;
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        const Answer answer = answers_.front();
        answers_.pop_front();
        switch (answer) {
        case Answer::ClickYes:
            Click(box, QStringLiteral("&Ja"));
            break;
        case Answer::ClickNo:
            Click(box, QStringLiteral("&Nein"));
            break;
        case Answer::ClickOk:
            Click(box, QStringLiteral("OK"));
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

    void Click(QMessageBox* box, const QString& text)
    {
        if (QAbstractButton* b = ButtonWithText(box, text)) {
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            ++unexpected_;
            QTest::keyClick(box, Qt::Key_Escape);
        }
    }

    std::deque<Answer> answers_;
    std::function<void(const SeenDialog&)> onSeen_;
    std::vector<SeenDialog> seen_;
    QPointer<QMessageBox> current_;
    QTimer timer_;
    int unexpected_ = 0;
};

}  // namespace koriva::test
