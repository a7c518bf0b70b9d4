// SPDX-License-Identifier: GPL-3.0-or-later
// The main window against the real engine and the test rig: the status
// display, the stream commands, titles, volume and the level meter.
#include "box_closer.h"
#include "connection.h"
#include "form1.h"
#include "koriva_audio.h"
#include "player_notification.h"
#include "rig_env.h"
#include "shared_state.h"
#include "sink_recorder.h"
#include "station_table.h"
#include "style_manager.h"
#include "ui_form1.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using koriva::winapi::LPARAM;
using koriva::winapi::WPARAM;

namespace {

struct Seen {
    std::uint32_t code;
    QString label4, label3, label5;  // right after the window handled it
};

// Filled by the message hook (UI thread), read by the test (UI thread).
std::vector<std::uint32_t> seenCodes;
std::vector<std::int64_t> seenBuffering;  // the percentages of the buffering notifications
std::atomic<int> beeps{0};

void recordMessage(TForm1& /*form*/, const TMessage& message)
{
    if (message.Msg != WM_INFO_UPDATE)
        return;
    const auto code = static_cast<std::uint32_t>(message.WParam);
    seenCodes.push_back(code);
    if (code == koriva::playback::kBuffering)
        seenBuffering.push_back(static_cast<std::int64_t>(message.LParam));
}

void countBeep()
{
    ++beeps;
}

// Exposes the window procedure so the table can feed it directly.
class TestForm : public TForm1 {
public:
    using TForm1::WndProc;
};

void send(TestForm& form, WPARAM code, LPARAM payload, koriva::winapi::UINT msg = WM_INFO_UPDATE)
{
    TMessage message{msg, code, payload, 0};
    form.WndProc(message);
}

std::vector<std::uint32_t> withoutServerStatus(const std::vector<std::uint32_t>& codes)
{
    std::vector<std::uint32_t> out;
    std::copy_if(codes.begin(), codes.end(), std::back_inserter(out), [](std::uint32_t c) { return c != 8; });
    return out;
}

// A title set at the server shows when its song is heard: after the
// download buffer's 5 s, the decoded lead and the device's, with room for a
// busy machine.
constexpr int kTitleHeardMs = 8000;

int median(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

class Form1Tests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestForm> form;
    koriva::test::RigEnv rig = koriva::test::RigEnv::load();
    // Handed to a worker, which reads it for as long as it runs.
    const std::string slowFillAddress_ = rig.fixtureUrl("/slow-fill");

    Ui::TForm1& ui() { return *form->ui(); }

    void waitForWorker(int timeoutMs = 20000) { QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, timeoutMs); }

    // Median of the bars over a few ticks, while the stream plays.
    std::pair<int, int> sampleBars()
    {
        std::vector<int> left, right;
        for (int i = 0; i < 12; ++i) {
            QTest::qWait(55);
            left.push_back(ui().ProgressBar1->value());
            right.push_back(ui().ProgressBar2->value());
        }
        return {median(left), median(right)};
    }

private slots:
    void initTestCase()
    {
        // The station table of this build must point at the running rig.
        QCOMPARE(QString::fromLatin1(urls[2]),
                 QStringLiteral("http://127.0.0.1:%1/app.php/shoutcast/public/playlist/download/29359.m3u")
                     .arg(rig.fixturePort()));
        TForm1::SetMessageHookForTesting(&recordMessage);
        koriva::winapi::SetBeepHookForTesting(&countBeep);
        form = std::make_unique<TestForm>();
    }

    // One window for the whole run: building and releasing the engine is
    // the slow part, and no test needs a second window.
    void init()
    {
        seenCodes.clear();
        seenBuffering.clear();
        beeps = 0;
    }

    void cleanup()
    {
        waitForWorker();
        BASS_ChannelStop(chan.load());
        ui().cbDirectConnection->setChecked(false);
    }

    void cleanupTestCase() { form.reset(); }

    void layoutIsFixedWithTwoHiddenTabStops()
    {
        QCOMPARE(ui().Panel1->size(), QSize(224, 470));
        QCOMPARE(form->centralWidget(), ui().Panel1);
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(ui().GroupBox3->geometry().top(), 535);
        QCOMPARE(form->windowTitle(), QStringLiteral("KORIVA FM PLAYER"));
        const QList<QWidget*> all = form->findChildren<QWidget*>();
        QStringList tabStops;
        for (QWidget* w : all) {
            if (w->focusPolicy() & Qt::TabFocus)
                tabStops << w->objectName();
        }
        tabStops.sort();
        QCOMPARE(tabStops, (QStringList{QStringLiteral("cbDirectConnection"), QStringLiteral("ed_ProxyServer")}));
        QCOMPARE(ui().ed_ProxyServer->nextInFocusChain(), ui().cbDirectConnection);
        QCOMPARE(ui().Label4->text(), QStringLiteral("not playing"));
        QCOMPARE(ui().Label3->text(), QStringLiteral("Stream Information"));
        QCOMPARE(ui().Label5->text(), QStringLiteral("Bitrate"));
    }

    void barsStayAtZeroBeforeAnyStream()
    {
        QCOMPARE(chan.load(), KorivaStream{0});
        ui().TrackBar1->setValue(37);
        QCOMPARE(volume.load(), 0.37f);
        QTest::qWait(160);
        QCOMPARE(ui().ProgressBar1->value(), 0);
        QCOMPARE(ui().ProgressBar2->value(), 0);
        ui().TrackBar1->setValue(100);
    }

    void statusDisplay_data()
    {
        QTest::addColumn<quint32>("msg");
        QTest::addColumn<quint64>("code");
        QTest::addColumn<bool>("isText");
        QTest::addColumn<QByteArray>("text");  // null QByteArray = null pointer
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("label4");
        QTest::addColumn<QString>("label3");
        QTest::addColumn<QString>("label5");

        const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
        QTest::newRow("0 connecting") << 1125u << quint64{0} << false << QByteArray() << qint64{0}
                                      << QStringLiteral("connecting...") << QString() << QString();
        QTest::newRow("2 buffering 76") << 1125u << quint64{2} << false << QByteArray() << qint64{76}
                                        << QStringLiteral("buffering... 76%") << b << c;
        QTest::newRow("2 buffering 0") << 1125u << quint64{2} << false << QByteArray() << qint64{0}
                                       << QStringLiteral("buffering... 0%") << b << c;
        QTest::newRow("3 name as written") << 1125u << quint64{3} << true << QByteArray("Rock & <b>Roll</b>")
                                           << qint64{0} << QStringLiteral("Rock & <b>Roll</b>") << b << c;
        QTest::newRow("4 bitrate") << 1125u << quint64{4} << true << QByteArray("Bitrate: 128") << qint64{0} << a << b
                                   << QStringLiteral("Bitrate: 128");
        // A drop: the first try at once, then each further one by number;
        // once audio flows, the status line says again what it said before.
        QTest::newRow("5 reconnecting") << 1125u << quint64{5} << false << QByteArray() << qint64{0}
                                        << QStringLiteral("reconnecting...") << b << c;
        QTest::newRow("5 first attempt") << 1125u << quint64{5} << false << QByteArray() << qint64{1}
                                         << QStringLiteral("reconnecting...") << b << c;
        QTest::newRow("5 third attempt") << 1125u << quint64{5} << false << QByteArray() << qint64{3}
                                         << QStringLiteral("reconnecting... (3)") << b << c;
        QTest::newRow("6 reconnected") << 1125u << quint64{6} << false << QByteArray() << qint64{0} << a << b << c;
        QTest::newRow("6 without a reconnect")
            << 1125u << quint64{6} << false << QByteArray() << qint64{0} << a << b << c;
        QTest::newRow("7 utf-8 title") << 1125u << quint64{7} << true << QByteArray("Caf\xC3\xA9 \xE2\x82\xAC")
                                       << qint64{0} << a << QString::fromUtf8("Café €") << c;
        QTest::newRow("7 latin byte") << 1125u << quint64{7} << true << QByteArray("\xE9") << qint64{0} << a
                                      << QString::fromUtf8("é") << c;
        QTest::newRow("7 cp1252 quotes") << 1125u << quint64{7} << true << QByteArray("\x93Hi\x94 \x80") << qint64{0}
                                         << a << QString::fromUtf8("“Hi” €") << c;
        QTest::newRow("7 empty") << 1125u << quint64{7} << true << QByteArray("") << qint64{0} << a << QString() << c;
        QTest::newRow("8 status") << 1125u << quint64{8} << true << QByteArray("ICY 200 OK") << qint64{0} << a << b
                                  << QStringLiteral("ICY 200 OK");
        QTest::newRow("8 null text") << 1125u << quint64{8} << true << QByteArray() << qint64{0} << a << b << QString();
        QTest::newRow("9") << 1125u << quint64{9} << true << QByteArray("x") << qint64{0} << a << b << c;
        QTest::newRow("all bits") << 1125u << ~quint64{0} << false << QByteArray() << qint64{0} << a << b << c;
        QTest::newRow("other message") << 1124u << quint64{0} << false << QByteArray() << qint64{0} << a << b << c;
    }

    void statusDisplay()
    {
        QFETCH(quint32, msg);
        QFETCH(quint64, code);
        QFETCH(bool, isText);
        QFETCH(QByteArray, text);
        QFETCH(qint64, number);
        ui().Label4->setText(QStringLiteral("A"));
        ui().Label3->setText(QStringLiteral("B"));
        ui().Label5->setText(QStringLiteral("C"));
        const LPARAM payload =
            isText ? (text.isNull() ? 0 : reinterpret_cast<LPARAM>(text.constData())) : static_cast<LPARAM>(number);
        koriva::test::BoxCloser closer;
        send(*form, static_cast<WPARAM>(code), payload, msg);
        QTEST(ui().Label4->text(), "label4");
        QTEST(ui().Label3->text(), "label3");
        QTEST(ui().Label5->text(), "label5");
        QVERIFY(closer.seen().isEmpty());
        QCOMPARE(ui().Label3->textFormat(), Qt::PlainText);
    }

    // The status line while a dropped connection is made again, and what it
    // said before once audio flows again.
    void reconnectingShowsAndRestoresTheStatusLine()
    {
        ui().Label4->setText(QStringLiteral("Koriva Station"));
        ui().Label3->setText(QStringLiteral("Some Song"));
        send(*form, koriva::playback::kReconnecting, 0);
        QCOMPARE(ui().Label4->text(), QStringLiteral("reconnecting..."));
        send(*form, koriva::playback::kReconnecting, 1);
        send(*form, koriva::playback::kReconnecting, 2);
        QCOMPARE(ui().Label4->text(), QStringLiteral("reconnecting... (2)"));
        send(*form, koriva::playback::kReconnected, 0);
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Station"));
        QCOMPARE(ui().Label3->text(), QStringLiteral("Some Song"));
        // A new connection in between forgets the old station's line.
        send(*form, koriva::playback::kReconnecting, 0);
        send(*form, koriva::playback::kConnecting, 0);
        send(*form, koriva::playback::kReconnected, 0);
        QCOMPARE(ui().Label4->text(), QStringLiteral("connecting..."));
    }

    // Stop while the engine is between two tries: the report of its next
    // try was already on its way and arrives after the click. The status
    // line stays as Stop left it; a new connection's drops show again.
    void reconnectNoticeAfterStopLeavesTheStatusLine()
    {
        using namespace koriva::playback;
        const QByteArray name("Koriva Station");
        send(*form, kConnecting, 0);
        send(*form, kStationName, reinterpret_cast<LPARAM>(name.constData()));
        send(*form, kReconnecting, 1);
        QCOMPARE(ui().Label4->text(), QStringLiteral("reconnecting..."));
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Station"));
        for (const LPARAM attempt : {LPARAM{2}, LPARAM{0}}) {
            send(*form, kReconnecting, attempt);
            QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Station"));
        }
        send(*form, kReconnected, 0);
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Station"));

        send(*form, kConnecting, 0);
        send(*form, kReconnecting, 1);
        QCOMPARE(ui().Label4->text(), QStringLiteral("reconnecting..."));
        send(*form, kReconnected, 0);
        QCOMPARE(ui().Label4->text(), QStringLiteral("connecting..."));
    }

    void failedConnectionShowsTheBox()
    {
        koriva::test::BoxCloser closer;
        koriva::playback::StartConnectionWorker("http://127.0.0.1:1/nothing-listens-here");
        waitForWorker();
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen()[0].title, QStringLiteral("Error"));
        QCOMPARE(closer.seen()[0].icon, QMessageBox::NoIcon);
        QCOMPARE(closer.seen()[0].text,
                 QStringLiteral("Can't play the stream\n(error code: %1)").arg(KORIVA_ERR_CONNECT));
        QCOMPARE(ui().Label4->text(), QStringLiteral("not playing"));
        QCOMPARE(withoutServerStatus(seenCodes), (std::vector<std::uint32_t>{0, 1}));
        QCOMPARE(chan.load(), KorivaStream{0});
    }

    void playsTheStationAndShowsWhatTheServerSent()
    {
        // Icecast gives a new listener the mount's current title first.
        const QString opening = QStringLiteral("Opening %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(koriva::test::setIcecastTitle(rig, "mp3", opening.toStdString()));
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QVERIFY(cthread.load() != 0);
        waitForWorker();

        // 0, the buffering passes, the headers in their list order. Icecast
        // sends icy-br before icy-name (curl -D - .../mp3 shows it), so the
        // bitrate (4) comes before the station name (3). The title (7) comes
        // once its song is heard, so after playback has started.
        const std::vector<std::uint32_t> expectedRest = {4, 3};
        std::vector<std::uint32_t> codes = withoutServerStatus(seenCodes);
        QVERIFY(codes.size() >= 2);
        QCOMPARE(codes.front(), 0u);
        std::size_t i = 1;
        while (i < codes.size() && codes[i] == 2)
            ++i;
        QVERIFY2(i >= 2, "at least one buffering notification");
        std::vector<std::uint32_t> rest(codes.begin() + static_cast<std::ptrdiff_t>(i), codes.end());
        // Titles come from the metadata sync, the worker being done by
        // then (someone else may be changing the rig's titles meanwhile).
        while (rest.size() > expectedRest.size() && rest.back() == 7)
            rest.pop_back();
        QCOMPARE(rest, expectedRest);
        QVERIFY(std::count(seenCodes.begin(), seenCodes.end(), 8u) >= 1);

        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Test MP3"));
        QCOMPARE(ui().Label5->text(), QStringLiteral("Bitrate: 128"));
        // Icecast's replay on connect carries the titles as they were when
        // its audio was live: the one set just now shows when the audio sent
        // since is heard, behind the replay.
        QTRY_COMPARE_WITH_TIMEOUT(ui().Label3->text(), opening, kTitleHeardMs);

        // The bars follow the tones: 0.5 on the left, 0.25 on the right.
        QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() > 0, 5000);
        QTest::qWait(500);
        const auto [left, right] = sampleBars();
        QVERIFY2(std::abs(left - 16384) <= 1638, qPrintable(QString::number(left)));
        QVERIFY2(std::abs(right - 8192) <= 819, qPrintable(QString::number(right)));

        // A new title from Icecast's admin shows once the song it comes with
        // is heard: behind the buffer, about 5 s later...
        const QString first = QStringLiteral("Title %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(koriva::test::setIcecastTitle(rig, "mp3", first.toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(ui().Label3->text(), first, kTitleHeardMs);

        // ... also while a message box is open.
        const QString second = first + QStringLiteral(" boxed");
        bool shownBehindBox = false;
        koriva::test::BoxCloser closer([&](QMessageBox&) {
            QVERIFY(koriva::test::setIcecastTitle(rig, "mp3", second.toStdString()));
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < kTitleHeardMs && ui().Label3->text() != second)
                QTest::qWait(10);
            shownBehindBox = ui().Label3->text() == second;
        });
        koriva::winapi::MessageBoxW(win.load(), L"Behind this box the title goes on", nullptr, 0);
        QVERIFY(shownBehindBox);

        // Stop: the bars are 0 at the next tick, the lines keep their texts.
        const QString label4 = ui().Label4->text();
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QTest::qWait(120);
        QCOMPARE(ui().ProgressBar1->value(), 0);
        QCOMPARE(ui().ProgressBar2->value(), 0);
        QCOMPARE(ui().Label4->text(), label4);
        QCOMPARE(ui().Label3->text(), second);
    }

    // A station whose buffer fills slowly through 75 %: the worker goes on
    // buffering while 75 % is held and starts playback only once more is.
    void playbackStartsOnlyOnceMoreThanThreeQuartersAreHeld()
    {
        koriva::playback::StartConnectionWorker(slowFillAddress_.c_str());
        waitForWorker();
        QVERIFY(!seenBuffering.empty());
        const auto at75 = std::count(seenBuffering.begin(), seenBuffering.end(), 75);
        qInfo("buffering from %lld %% to %lld %% in %zu notifications, %td of them at 75 %%",
              static_cast<long long>(seenBuffering.front()), static_cast<long long>(seenBuffering.back()),
              seenBuffering.size(), at75);
        QVERIFY2(seenBuffering.back() > 75,
                 qPrintable(QStringLiteral("playback started at %1 %").arg(seenBuffering.back())));
        QVERIFY2(std::all_of(seenBuffering.begin(), seenBuffering.end() - 1, [](std::int64_t p) { return p <= 75; }),
                 "buffering went on past 75 %");
        // The edge itself was passed through, not jumped over.
        QVERIFY2(at75 > 0, "the buffer never held just 75 %");
        // Then the header pass, and the stream plays.
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Fixture Slow Fill"));
        QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() > 0, 5000);
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
    }

    void secondPlayWhileConnectingOnlyBeeps()
    {
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        const std::uint32_t worker = cthread.load();
        QVERIFY(worker != 0);
        QTest::mouseClick(ui().Button6, Qt::LeftButton);
        QCOMPARE(beeps.load(), 1);
        QCOMPARE(cthread.load(), worker);
        waitForWorker();
        QCOMPARE(std::count(seenCodes.begin(), seenCodes.end(), 0u), 1);
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
    }

    void directConnectionOnlyClearsTheProxy()
    {
        // A proxy that does not exist: connections fail until it is cleared.
        BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, "127.0.0.1:9");
        const QString before = ui().Label4->text();
        ui().cbDirectConnection->setChecked(true);
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QCOMPARE(cthread.load(), 0u);
        QTest::qWait(200);
        QVERIFY(seenCodes.empty());
        QCOMPARE(beeps.load(), 0);
        QCOMPARE(ui().Label4->text(), before);

        ui().cbDirectConnection->setChecked(false);
        koriva::test::BoxCloser closer;
        QTest::mouseClick(ui().Button6, Qt::LeftButton);
        waitForWorker();
        QVERIFY(closer.seen().isEmpty());
        QVERIFY(ui().Label4->text().contains(QStringLiteral("Koriva Test AAC")));
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
    }

    void sliderVolumeHoldsForTheNextStream()
    {
        koriva::test::SinkRecorder recorder(rig.monitorSource());
        recorder.start();
        auto playAndMeasure = [&]() {
            QTest::mouseClick(ui().Button2, Qt::LeftButton);
            waitForWorker();
            QTest::qWait(1500);
            const double from = recorder.now();
            QTest::qWait(1000);
            const koriva::test::Recording r = recorder.recordUntil(recorder.now());
            QTest::mouseClick(ui().Button11, Qt::LeftButton);
            // The loudest fifth of a second: a short dropout of a slow
            // (sanitised) build must not pass for a lower volume.
            double loudest = 0;
            for (int k = 0; k < 5; ++k)
                loudest =
                    std::max(loudest, koriva::test::toneAmplitude(r, 440.0, from + 0.2 * k, from + 0.2 * (k + 1)).left);
            return loudest;
        };
        const double full = playAndMeasure();
        QVERIFY2(full > 0.3, qPrintable(QString::number(full)));
        ui().TrackBar1->setValue(40);  // no stream plays now
        const double at40 = playAndMeasure();
        const double ratio = at40 / full;
        QVERIFY2(std::abs(ratio - 0.40) <= 0.02, qPrintable(QString::number(ratio)));
        QCOMPARE(ui().TrackBar1->value(), 40);
        ui().TrackBar1->setValue(100);
    }

    void missingStyleSaysSoAndKeepsTheLook()
    {
        koriva::test::BoxCloser closer;
        QVERIFY(!koriva::app::TStyleManager::TrySetStyle(QStringLiteral("No Such Style")));
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen()[0].icon, QMessageBox::Critical);
        QVERIFY(closer.seen()[0].text.contains(QStringLiteral("not found")));
        QVERIFY(koriva::app::TStyleManager::TrySetStyle(QStringLiteral("Aqua Graphite")));
    }
};

QTEST_MAIN(Form1Tests)
#include "form1_tests.moc"
