// SPDX-License-Identifier: GPL-3.0-or-later
// The level meter's bar in a real window, with the program's style sheet and
// with a plain style: what a new level repaints, what value() then says,
// and that the screen shows the same bar as a whole repaint would.
#include "koriva_resources.h"
#include "level_bar.h"
#include "style_manager.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>
#include <QTest>

#include <memory>

namespace {

// Notes the paint events a widget gets.
class PaintLog : public QObject {
public:
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return QObject::eventFilter(watched, event);
    }
};

// A bar whose style option the test can read.
class TestBar : public LevelBar {
public:
    using LevelBar::LevelBar;

    // The bar at its value as the style itself draws it, whole, on the
    // black the bar puts behind.
    QImage drawnByTheStyle()
    {
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        QImage image(size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
        return image;
    }
};

}  // namespace

class LevelBarTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    TestBar* bar = nullptr;
    QLabel* below = nullptr;
    PaintLog log;
    PaintLog belowLog;  // of the window and the label beneath the bar

    // What the screen shows of the bar.
    QImage onScreen()
    {
        QApplication::processEvents();
        const QPoint at = bar->mapTo(window.get(), QPoint(0, 0));
        return window->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), bar->width(), bar->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase() { koriva::resources::InitResources(); }

    void init()
    {
        QFETCH_GLOBAL(bool, styleSheet);
        if (styleSheet) {
            QVERIFY(koriva::app::TStyleManager::TrySetStyle(QStringLiteral("Aqua Graphite"), false));
        } else {
            qApp->setStyleSheet(QString());
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        }
        // As the window has them: 33 x 122, vertical, 0 to 32768, no text.
        window = std::make_unique<QWidget>();
        window->resize(60, 140);
        // Beneath the bar, as the logo is in the window.
        below = new QLabel(QStringLiteral("beneath"), window.get());  // owned by the window
        below->setGeometry(0, 0, 60, 140);
        bar = new TestBar(window.get());  // owned by the window
        bar->setGeometry(8, 8, 33, 122);
        bar->setOrientation(Qt::Vertical);
        bar->setRange(0, 32768);
        bar->setValue(0);
        bar->setTextVisible(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        bar->installEventFilter(&log);
        below->installEventFilter(&belowLog);
        window->installEventFilter(&belowLog);
        QApplication::processEvents();
        log.rects.clear();
        belowLog.rects.clear();
    }

    void cleanup()
    {
        window.reset();
        bar = nullptr;
    }

    void initTestCase_data()
    {
        QTest::addColumn<bool>("styleSheet");
        QTest::newRow("style sheet") << true;
        QTest::newRow("plain style") << false;
    }

    void aLevelThatMovesNoEdgeRepaintsNothing()
    {
        bar->setLevel(16384);
        QApplication::processEvents();
        log.rects.clear();
        // 32768 over about 120 pixels: some 270 a pixel.
        bar->setLevel(16384 + 60);
        QApplication::processEvents();
        QVERIFY(log.rects.empty());
        QCOMPARE(bar->value(), 16384);
    }

    void aNewLevelRepaintsTheStripBetweenTheEdges()
    {
        bar->setLevel(16384);
        QApplication::processEvents();
        log.rects.clear();
        bar->setLevel(16384 + 2700);  // about ten pixels up
        QApplication::processEvents();
        QCOMPARE(bar->value(), 16384 + 2700);
        QCOMPARE(log.rects.size(), std::size_t{1});
        // The bar covers its rectangle: nothing beneath it is painted again.
        QCOMPARE(belowLog.rects.size(), std::size_t{0});
        const QRect strip = log.rects.front();
        QFETCH_GLOBAL(bool, styleSheet);
        if (!styleSheet) {
            // Fusion shades the chunk by its length: the whole bar changes.
            QCOMPARE(strip, bar->rect());
            return;
        }
        QVERIFY2(strip.height() >= 10 && strip.height() <= 16, qPrintable(QString::number(strip.height())));
        QCOMPARE(strip.width(), bar->width());
        // The strip lies around the middle of the bar, where the edges are.
        QVERIFY(strip.top() > bar->height() / 4 && strip.bottom() < bar->height() / 2 + 4);
    }

    void theScreenShowsWhatTheStyleDraws()
    {
        // Up, down, to the top and back to nothing, by steps of every size.
        for (const int level : {30000, 12000, 12100, 500, 32768, 20000, 21000, 0, 7000}) {
            bar->setLevel(level);
            QCOMPARE(onScreen(), bar->drawnByTheStyle());
        }
        // Every few pixels on the way up, and on the way down by others.
        for (int level = 0; level <= 32768; level += 997) {
            bar->setLevel(level);
            QCOMPARE(onScreen(), bar->drawnByTheStyle());
        }
        for (int level = 32768; level >= 0; level -= 1361) {
            bar->setLevel(level);
            QCOMPARE(onScreen(), bar->drawnByTheStyle());
        }
        // A value set on the progress bar itself is shown as well.
        bar->setLevel(20000);
        bar->setValue(0);
        QCOMPARE(onScreen(), bar->drawnByTheStyle());
        bar->setValue(9000);
        QCOMPARE(onScreen(), bar->drawnByTheStyle());
    }

    void theEndsAreAlwaysTaken()
    {
        bar->setLevel(40);  // no pixel yet
        QCOMPARE(bar->value(), 0);
        bar->setLevel(300);
        QVERIFY(bar->value() > 0);
        bar->setLevel(0);
        QCOMPARE(bar->value(), 0);
        bar->setLevel(32768 - 40);
        bar->setLevel(32768);
        QCOMPARE(bar->value(), 32768);
        bar->setLevel(99999);  // beyond the range: the top
        QCOMPARE(bar->value(), 32768);
    }
};

QTEST_MAIN(LevelBarTests)
#include "level_bar_tests.moc"
