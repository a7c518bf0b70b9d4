// SPDX-License-Identifier: GPL-3.0-or-later
#include "level_bar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace {

// Pixels added on each side of a repainted strip, for a style that rounds
// the edge another way than filledLength() does.
constexpr int kStripMargin = 2;

}  // namespace

LevelBar::LevelBar(QWidget* parent) : QProgressBar(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Drawn from the pictures, the bar does not tell the progress bar what
    // it painted, and the progress bar's own check may then skip a repaint
    // for a value set on it directly. setLevel() repaints by itself, with
    // updates off while it sets the value, so this costs it nothing.
    connect(this, &QProgressBar::valueChanged, this, [this] { update(); });
}

bool LevelBar::event(QEvent* event)
{
    const bool handled = QProgressBar::event(event);
    // The bar covers every pixel of its rectangle (below), so a new level
    // repaints the bar alone, not the panel and the logo beneath it too.
    // Polishing by a style (or a style sheet) clears that, and it is said
    // again after every polish.
    if (event->type() == QEvent::Polish)
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

QString LevelBar::text() const
{
    return isTextVisible() ? QProgressBar::text() : QString();
}

QRect LevelBar::fillArea()
{
    const MeasuredFor now{orientation(), invertedAppearance(), isTextVisible()};
    if (now != measuredFor_)
        fillArea_ = QRect();
    if (fillArea_.isEmpty()) {
        measuredFor_ = now;
        changesStayInTheStrip_ = false;
        coversItsRect_ = false;
        drawsFromPictures_ = false;
        empty_ = QImage();
        full_ = QImage();
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        fillArea_ = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        if (!fillArea_.isEmpty()) {
            // Two levels drawn, and everything outside the strip between
            // their edges compared.
            const int low = minimum() + (maximum() - minimum()) / 3;
            const int high = minimum() + (maximum() - minimum()) * 2 / 3;
            const QRect strip = stripBetween(filledLength(low), filledLength(high));
            QImage a = drawn(low, Qt::black);
            QImage b = drawn(high, Qt::black);
            // Drawn on white as well: a style that paints every pixel
            // leaves nothing of either.
            coversItsRect_ = a == drawn(low, Qt::white);
            for (QImage* image : {&a, &b}) {
                QPainter painter(image);
                painter.fillRect(strip, Qt::black);
            }
            changesStayInTheStrip_ = a == b;
            // A style that changes the bar under the mouse draws more than
            // two pictures hold.
            if (changesStayInTheStrip_ && coversItsRect_ &&
                drawn(low, Qt::black, QStyle::State_MouseOver) == drawn(low, Qt::black)) {
                empty_ = drawn(minimum(), Qt::black);
                full_ = drawn(maximum(), Qt::black);
                drawsFromPictures_ = true;
                const qint64 range = qint64(maximum()) - minimum();
                for (int i = 0; i <= 16 && drawsFromPictures_; ++i) {
                    // Sixteen steps and odd ones between, ends included.
                    const int level = static_cast<int>(minimum() + range * i / 16 - (i % 2 == 1 ? 7 : 0));
                    drawsFromPictures_ = composed(level) == drawn(level, Qt::black);
                }
                if (!drawsFromPictures_) {
                    empty_ = QImage();
                    full_ = QImage();
                }
            }
        }
    }
    return fillArea_;
}

QRect LevelBar::filledRect(int length)
{
    const QRect area = fillArea_;
    const bool fromStart = (orientation() == Qt::Horizontal) != invertedAppearance();
    if (orientation() == Qt::Horizontal) {
        const int x0 = fromStart ? area.left() : area.right() + 1 - length;
        return {x0, area.top(), length, area.height()};
    }
    const int y0 = fromStart ? area.top() : area.bottom() + 1 - length;
    return {area.left(), y0, area.width(), length};
}

QImage LevelBar::composed(int level)
{
    QImage image = empty_.copy();
    const QRect filled = filledRect(filledLength(level));
    QPainter painter(&image);
    painter.drawImage(filled.topLeft(), full_, filled);
    return image;
}

QImage LevelBar::drawn(int level, QColor behind, QStyle::State state)
{
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.progress = level;
    option.state |= state;
    QImage image(size(), QImage::Format_RGB32);
    image.fill(behind);
    QPainter painter(&image);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    return image;
}

int LevelBar::filledLength(int level)
{
    const qint64 range = qint64(maximum()) - minimum();
    if (range <= 0)
        return 0;
    const QRect area = fillArea();
    const qint64 length = orientation() == Qt::Horizontal ? area.width() : area.height();
    return static_cast<int>((qint64(std::clamp(level, minimum(), maximum())) - minimum()) * length / range);
}

QRect LevelBar::stripBetween(int a, int b)
{
    const QRect area = fillArea();
    const int low = std::min(a, b) - kStripMargin;
    const int high = std::max(a, b) + kStripMargin;
    // A vertical bar fills from the bottom up, a horizontal one from the
    // left; inverted, from the other end.
    const bool fromStart = (orientation() == Qt::Horizontal) != invertedAppearance();
    if (orientation() == Qt::Horizontal) {
        const int x0 = fromStart ? area.left() + low : area.right() + 1 - high;
        return QRect(x0, 0, high - low, height()).intersected(rect());
    }
    const int y0 = fromStart ? area.top() + low : area.bottom() + 1 - high;
    return QRect(0, y0, width(), high - low).intersected(rect());
}

bool LevelBar::changesStayInTheStrip()
{
    fillArea();
    return changesStayInTheStrip_;
}

void LevelBar::setLevel(int level)
{
    level = std::clamp(level, minimum(), maximum());
    if (level == value())
        return;
    const int before = filledLength(value());
    const int after = filledLength(level);
    if (before == after && level != minimum() && level != maximum())
        return;
    // The progress bar would repaint all of itself, through a full style
    // pass, for the new value; only the strip that changed is repainted.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setValue(level);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    if (before != after)
        update(changesStayInTheStrip() ? stripBetween(before, after) : rect());
}

void LevelBar::resizeEvent(QResizeEvent* event)
{
    fillArea_ = QRect();
    QProgressBar::resizeEvent(event);
}

void LevelBar::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::LayoutDirectionChange:
        fillArea_ = QRect();
        break;
    default:
        break;
    }
    QProgressBar::changeEvent(event);
}

void LevelBar::paintEvent(QPaintEvent* event)
{
    // The black of the panel behind, for whatever a style leaves unpainted
    // (rounded corners). A painter of its own costs as much as the bar's
    // drawing, so it is left out under a style that paints every pixel.
    fillArea();
    if (drawsFromPictures_) {
        const QRect area = event->rect();
        QPainter painter(this);
        painter.drawImage(area.topLeft(), empty_, area);
        const QRect filled = filledRect(filledLength(value())).intersected(area);
        if (!filled.isEmpty())
            painter.drawImage(filled.topLeft(), full_, filled);
        return;
    }
    if (!coversItsRect_) {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
    }
    QProgressBar::paintEvent(event);
}
