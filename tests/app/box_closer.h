// Closes the message boxes a test provokes, and remembers what they said.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace koriva::test {

class BoxCloser : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // Every `intervalMs` looks for an open modal message box; `onBox` (if
    // set) runs while it is open, then the box is accepted.
    explicit BoxCloser(int intervalMs = 20, std::function<void(QMessageBox&)> onBox = {})
        : onBox_(std::move(onBox))
    {
        timer_.setInterval(intervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    [[nodiscard]] const QList<Seen>& seen() const { return seen_; }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || busy_)
            return;
        busy_ = true;
        seen_.append(Seen{box->windowTitle(), box->text(), box->icon()});
        if (onBox_)
            onBox_(*box);
        box->accept();
        busy_ = false;
    }

    QTimer timer_;
    std::function<void(QMessageBox&)> onBox_;
    QList<Seen> seen_;
    bool busy_ = false;
};

} // namespace koriva::test
