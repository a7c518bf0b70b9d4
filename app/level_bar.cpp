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

LevelBar::LevelBar(QWidget* parent)
    : QProgressBar(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    if (fillArea_.isEmpty()) {
        changesStayInTheStrip_ = false;
        coversItsRect_ = false;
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
        }
    }
    return fillArea_;
}

QImage LevelBar::drawn(int level, QColor behind)
{
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.progress = level;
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
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fillArea_ = QRect();
    QProgressBar::changeEvent(event);
}

void LevelBar::paintEvent(QPaintEvent* event)
{
    // The black of the panel behind, for whatever a style leaves unpainted
    // (rounded corners). A painter of its own costs as much as the bar's
    // drawing, so it is left out under a style that paints every pixel.
    fillArea();
    if (!coversItsRect_) {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
    }
    QProgressBar::paintEvent(event);
}
