// One bar of the level meter: a progress bar that the 50 ms timer sets 20
// times a second, so it does only what a changed level needs.
#pragma once

#include <QProgressBar>

class LevelBar : public QProgressBar {
    Q_OBJECT

public:
    explicit LevelBar(QWidget* parent = nullptr);

    // The bars show no text: nothing formats a percentage for them on every
    // change, as a progress bar otherwise does whenever its value is set.
    [[nodiscard]] QString text() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
