#include "level_bar.h"

#include <QPaintEvent>
#include <QPainter>

LevelBar::LevelBar(QWidget* parent)
    : QProgressBar(parent)
{
    // The bar covers every pixel of its rectangle (below), so a new level
    // repaints the bar alone, not the panel and the logo beneath it too.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString LevelBar::text() const
{
    return isTextVisible() ? QProgressBar::text() : QString();
}

void LevelBar::paintEvent(QPaintEvent* event)
{
    {
        // The black of the panel behind, for whatever a style leaves
        // unpainted (rounded corners).
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
    }
    QProgressBar::paintEvent(event);
}
