// SPDX-License-Identifier: GPL-3.0-or-later
// Hammering the real window against the rig's station: rounds of the MP3
// button, the AAC button and Stop, at random intervals of 0-30 ms, so that
// most presses land while a worker still connects (they only beep), stops
// land at every step of a connection and the other quality replaces a
// stream that has only just started playing. A watchdog
// ends the run when no round completes for 10 s. Afterwards the window must
// still play and show a clear state, every worker and engine thread must
// have ended and the heap must be back near where it was.
//
// Rounds: KORIVA_HAMMER_ROUNDS, default 1000 (about 15 s of rounds in the
// normal and the AddressSanitizer build alike: a connection to the rig takes
// about half a second, and the presses that land meanwhile only beep).
// KORIVA_HAMMER_SEED repeats a run; the seed is printed either way.
// KORIVA_HAMMER_MAX_PAUSE_MS changes the 30 ms: longer pauses let more
// connections get through to playing before the next press.
//
// (tests/support/hammer_watch.h starts the watchdog thread.)
#include "box_closer.h"
#include "form1.h"
#include "hammer_watch.h"
#include "koriva_audio.h"
#include "rig_env.h"
#include "shared_state.h"
#include "station_table.h"
#include "ui_form1.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> beeps{0};

void countBeep()
{
    ++beeps;
}

// The engine's stream threads and the connection worker.
int playbackThreads()
{
    int n = 0;
    for (const auto& [name, count] : koriva::test::threadNames()) {
        if (name.rfind("koriva-", 0) == 0 && name != "koriva-watchdog")
            n += count;
    }
    return n;
}

// What the watchdog may print: copies the UI thread makes after each round.
struct Snapshot {
    std::mutex mutex;
    std::string label4, label3, label5, action;  // guarded by mutex
};

}  // namespace

class HammerForm1Tests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    koriva::test::RigEnv rig = koriva::test::RigEnv::load();

    Ui::TForm1& ui() { return *form->ui(); }

    // One MP3 connection to its end: the station name shows and the bars
    // move, then Stop and the bars fall back.
    void playMp3AndStop()
    {
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        QVERIFY2(ui().Label4->text().contains(QStringLiteral("Koriva Test MP3")), qPrintable(ui().Label4->text()));
        QVERIFY2(ui().Label5->text().startsWith(QStringLiteral("Bitrate: ")), qPrintable(ui().Label5->text()));
        QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() > 0, 5000);
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QTest::qWait(150);
        QCOMPARE(ui().ProgressBar1->value(), 0);
        QCOMPARE(ui().ProgressBar2->value(), 0);
    }

    void waitForPlaybackThreadsToEnd()
    {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until && playbackThreads() > 0)
            QTest::qWait(50);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QString::fromLatin1(urls[2]),
                 QStringLiteral("http://127.0.0.1:%1/app.php/shoutcast/public/playlist/download/29359.m3u")
                     .arg(rig.fixturePort()));
        koriva::winapi::SetBeepHookForTesting(&countBeep);
        form = std::make_unique<TForm1>();
    }

    void cleanupTestCase() { form.reset(); }

    void randomPressesEndInACleanState()
    {
        const unsigned long rounds = koriva::test::knob("KORIVA_HAMMER_ROUNDS", 1000);
        const auto seed = static_cast<std::uint32_t>(
            koriva::test::knob("KORIVA_HAMMER_SEED", static_cast<unsigned long>(QDateTime::currentMSecsSinceEpoch())));
        std::printf("window hammer: %lu rounds, seed %u (KORIVA_HAMMER_SEED=%u repeats it)\n", rounds, seed, seed);
        std::fflush(stdout);
        std::mt19937 random(seed);

        // Warm up: the first connection of each quality sets up what stays
        // for the process's life (decoders, fonts, connection caches).
        playMp3AndStop();
        QTest::mouseClick(ui().Button6, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        waitForPlaybackThreadsToEnd();
        QTest::qWait(200);
        const int baseThreads = koriva::test::threadCount();
        const std::size_t baseHeap = koriva::test::heapInUse();
        std::printf("before: %d threads (%s), heap %.1f MiB, resident %.1f MiB\n", baseThreads,
                    koriva::test::describeThreads().c_str(), koriva::test::mib(baseHeap),
                    koriva::test::mib(koriva::test::residentBytes()));

        koriva::test::BoxCloser closer;  // a connection that fails shows its box; it is accepted
        beeps = 0;
        std::atomic<unsigned long> round{0};
        Snapshot snapshot;
        koriva::test::Watchdog watchdog(std::chrono::seconds(10), [&] {
            std::lock_guard lock(snapshot.mutex);
            std::fprintf(stderr,
                         "seed %u, round %lu of %lu, last action '%s'; cthread %u, chan %u, beeps %d\n"
                         "status line '%s', title line '%s', bitrate line '%s'\n",
                         seed, round.load(), rounds, snapshot.action.c_str(), cthread.load(), chan.load(), beeps.load(),
                         snapshot.label4.c_str(), snapshot.label3.c_str(), snapshot.label5.c_str());
        });

        std::uniform_int_distribution<int> pause(
            0, static_cast<int>(koriva::test::knob("KORIVA_HAMMER_MAX_PAUSE_MS", 30)));
        std::uniform_int_distribution<int> action(0, 99);
        int presses = 0, pressedWhileConnecting = 0, stops = 0;
        const auto started = Clock::now();
        for (unsigned long r = 0; r < rounds; ++r) {
            round.store(r);
            const int a = action(random);
            const char* what = nullptr;
            if (a < 40) {
                what = "MP3";
                pressedWhileConnecting += cthread.load() != 0 ? 1 : 0;
                ++presses;
                QTest::mouseClick(ui().Button2, Qt::LeftButton);
            } else if (a < 80) {
                what = "AAC";
                pressedWhileConnecting += cthread.load() != 0 ? 1 : 0;
                ++presses;
                QTest::mouseClick(ui().Button6, Qt::LeftButton);
            } else {
                what = "Stop";
                ++stops;
                QTest::mouseClick(ui().Button11, Qt::LeftButton);
            }
            QTest::qWait(pause(random));
            {
                std::lock_guard lock(snapshot.mutex);
                snapshot.action = what;
                snapshot.label4 = ui().Label4->text().toStdString();
                snapshot.label3 = ui().Label3->text().toStdString();
                snapshot.label5 = ui().Label5->text().toStdString();
            }
            watchdog.progress();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("rounds: %.1f s; %d presses (%d while a worker ran, %d beeps), %d stops, %lld failure boxes\n",
                    seconds, presses, pressedWhileConnecting, beeps.load(), stops,
                    static_cast<long long>(closer.seen().size()));
        for (const auto& box : closer.seen())
            std::printf("  box: %s\n", qPrintable(box.text));

        // The last worker ends by itself (the station answers at once). A
        // stop in the middle of a connection leaves the status line where
        // the worker got to ("connecting...", "buffering... 40%"), as it
        // should; the window must still do its job after that.
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 8000);
        std::printf("after the rounds: status '%s', title '%s', bitrate '%s'\n", qPrintable(ui().Label4->text()),
                    qPrintable(ui().Label3->text()), qPrintable(ui().Label5->text()));
        watchdog.progress();
        playMp3AndStop();
        watchdog.progress();

        waitForPlaybackThreadsToEnd();
        watchdog.progress();
        QCOMPARE(playbackThreads(), 0);
        // The watchdog's own thread is the one more.
        QVERIFY2(koriva::test::threadCount() <= baseThreads + 1, koriva::test::describeThreads().c_str());
        const std::size_t heap = koriva::test::heapInUse();
        std::printf("after: %d threads (%s), heap %.1f MiB, resident %.1f MiB\n", koriva::test::threadCount(),
                    koriva::test::describeThreads().c_str(), koriva::test::mib(heap),
                    koriva::test::mib(koriva::test::residentBytes()));
        // A connection holds hundreds of KiB: leaking even one in ten would
        // overshoot this bound many times over.
        QVERIFY2(heap < baseHeap + 8u * 1024 * 1024, qPrintable(QStringLiteral("heap grew from %1 MiB to %2 MiB")
                                                                    .arg(koriva::test::mib(baseHeap))
                                                                    .arg(koriva::test::mib(heap))));
    }
};

QTEST_MAIN(HammerForm1Tests)
#include "hammer_form1_tests.moc"
