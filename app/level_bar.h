// SPDX-License-Identifier: GPL-3.0-or-later
// One bar of the level meter: a progress bar that the 50 ms timer sets 20
// times a second, so it does only what a changed level needs. A new level
// that moves the bar's edge by less than a pixel changes nothing on screen
// and repaints nothing; one that moves it repaints the strip between the old
// edge and the new one, not the whole bar. Under a style whose bar at any
// level is its empty bar with the filled part of its full bar on it (a
// style sheet's flat chunk), the strip is copied from those two pictures,
// drawn by the style once for each size and style, instead of a style pass
// for every repaint.
#pragma once

#include <QProgressBar>
#include <QStyle>

class LevelBar : public QProgressBar {
    Q_OBJECT

public:
    explicit LevelBar(QWidget* parent = nullptr);

    // Shows `level` (minimum() to maximum()). value() then gives the level
    // shown: a change too small to move the edge by a pixel is not taken,
    // except to minimum() or maximum().
    void setLevel(int level);

    // The bars show no text: nothing formats a percentage for them on every
    // change, as a progress bar otherwise does whenever its value is set.
    [[nodiscard]] QString text() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Where the bar fills, as the style draws it: measured once for each
    // size and style, not for every level.
    QRect fillArea();
    // Whether the style draws a level's change within the strip between the
    // edges alone. A style sheet's flat chunk does; a style that shades the
    // whole chunk by its length does not, and its bar is repainted whole.
    bool changesStayInTheStrip();
    // The bar as the style draws it at `level`, on `behind`, in the
    // widget's state and `state`.
    QImage drawn(int level, QColor behind, QStyle::State state = {});
    // The part of fillArea() that a filled length of `length` covers.
    QRect filledRect(int length);
    // The bar at `level` put together from the two pictures.
    QImage composed(int level);
    // Pixels of fillArea() that `level` fills along the bar.
    int filledLength(int level);
    // The part of the bar between the edges of two filled lengths.
    QRect stripBetween(int a, int b);

    QRect fillArea_;                      // empty until measured
    bool changesStayInTheStrip_ = false;  // measured with fillArea_
    bool coversItsRect_ = false;          // the style paints every pixel; measured with fillArea_
    bool drawsFromPictures_ = false;      // composed() is what the style draws; measured with fillArea_
    QImage empty_;                        // the bar at minimum(), when drawn from the pictures
    QImage full_;                         // the bar at maximum(), when drawn from the pictures
    // What the measures were taken for, besides the size and the style,
    // which announce their changes.
    struct MeasuredFor {
        Qt::Orientation orientation;
        bool inverted;
        bool textVisible;
        bool operator==(const MeasuredFor&) const = default;
    };
    MeasuredFor measuredFor_{};
};
