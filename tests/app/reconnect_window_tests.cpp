// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a live station whose connection drops: the drop is not
// heard, the status line says "reconnecting..." while the station is away
// and the station name once it is back, Stop ends the trying at once, and a
// title shows when the song it names is heard; while the sound server is
// gone the level bars fall to 0 and move again once it is back, the status
// line as it was. Listened to on the null sink.
#include "box_closer.h"
#include "child_process.h"
#include "form1.h"
#include "hostile_station_table.h"
#include "koriva_audio.h"
#include "player_notification.h"
#include "rig_env.h"
#include "shared_state.h"
#include "sink_recorder.h"
#include "ui_form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace {

using koriva::test::Recording;
using koriva::test::SinkRecorder;

constexpr double kLongestSilenceMs = 20;
constexpr double kLargestSteadyBreak = 0.02;

// Filled by the message hook (UI thread), read by the test (UI thread).
std::vector<std::uint32_t> seenCodes;

void recordMessage(TForm1& /*form*/, const TMessage& message)
{
    if (message.Msg == WM_INFO_UPDATE)
        seenCodes.push_back(static_cast<std::uint32_t>(message.WParam));
}

bool rig(const QStringList& args)
{
    std::vector<std::string> argv{"bash", KORIVA_RIG_SCRIPT};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    koriva::test::ChildProcess child(argv, koriva::test::ChildProcess::Output::Discard);
    const auto status = child.waitFor(std::chrono::seconds(60));
    return status && *status == 0;
}

int switchRequests(const koriva::test::RigEnv& env, const QString& key, const char* state = nullptr)
{
    QString url = QString::fromStdString(env.fixtureUrl("/_control/switch?key=")) + key;
    if (state != nullptr)
        url += QStringLiteral("&state=") + QLatin1String(state);
    const auto answer = koriva::test::httpGet(url.toStdString());
    const QStringList words = QString::fromStdString(answer.body).split(QLatin1Char(' '));
    return words.size() == 2 ? words[1].toInt() : -1;
}

bool streamGone()
{
    return BASS_StreamGetFilePosition(chan.load(), BASS_FILEPOS_CONNECTED) == ~std::uint64_t{0};
}

// When the tone first turns from `from` Hz to `to` Hz after `after` seconds:
// the middle of the first 20 ms window where `to` is the stronger.
std::optional<double> toneTurn(const Recording& r, double from, double to, double after)
{
    for (double t = after; t + 0.02 < r.endTime(); t += 0.005) {
        const auto a = koriva::test::toneAmplitude(r, from, t, t + 0.02);
        const auto b = koriva::test::toneAmplitude(r, to, t, t + 0.02);
        if (b.left > 0.1 && b.left > 2 * a.left)
            return t + 0.01;
    }
    return std::nullopt;
}

}  // namespace

class ReconnectWindowTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    koriva::test::RigEnv rig_ = koriva::test::RigEnv::load();

    Ui::TForm1& ui() { return *form->ui(); }

    void play(const std::string& address)
    {
        koriva::test::SetStationAddress(address);
        seenCodes.clear();
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        QVERIFY(!streamGone());
    }

    void stop()
    {
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(streamGone(), 1000);
    }

    void expectNoDropout(const Recording& r, double from, double to)
    {
        for (const auto& gap : koriva::test::silentGaps(r, kLongestSilenceMs, 0.01f, from, to))
            QFAIL(qPrintable(
                QStringLiteral("silent for %1 ms at %2 s").arg(std::lround(gap.length * 1000)).arg(gap.start)));
    }

private slots:
    void initTestCase()
    {
        TForm1::SetMessageHookForTesting(&recordMessage);
        form = std::make_unique<TForm1>();
    }

    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        BASS_ChannelStop(chan.load());
        rig({QStringLiteral("spare-stop")});
    }

    void cleanupTestCase() { form.reset(); }

    // Icecast drops the listener twice (killclient): the program connects
    // again at once and the tone runs on without a gap or a jump.
    void droppedListenerIsNotHeard()
    {
        QVERIFY(rig({QStringLiteral("spare-start")}));
        QTest::qWait(5000);  // Icecast's replay on connect needs that much of the mount's past
        SinkRecorder recorder;
        recorder.start();
        play(rig_.icecastUrl("spare"));
        const double playedAt = recorder.now();
        for (int drop = 0; drop < 2; ++drop) {
            QTest::qWait(2500);
            QVERIFY(rig({QStringLiteral("kick"), QStringLiteral("spare")}));
        }
        QTest::qWait(2500);
        const Recording r = recorder.recordUntil(recorder.now() + 0.5);
        QCOMPARE(std::count(seenCodes.begin(), seenCodes.end(), koriva::playback::kReconnected), 2);
        // Each new connection's status line came as the first one's did,
        // then the station name and bitrate of its headers.
        const auto drop = std::find(seenCodes.begin(), seenCodes.end(), koriva::playback::kReconnecting);
        const auto back = std::find(drop, seenCodes.end(), koriva::playback::kReconnected);
        QVERIFY(std::find(drop, back, koriva::playback::kServerStatus) != back);
        QVERIFY(std::find(back, seenCodes.end(), koriva::playback::kStationName) != seenCodes.end());
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Test Spare"));
        QCOMPARE(ui().Label5->text(), QStringLiteral("Bitrate: 128"));
        stop();

        const auto first = koriva::test::firstAudible(r, 0.05f, playedAt);
        QVERIFY2(first.has_value(), "nothing was heard");
        expectNoDropout(r, *first + 0.1, r.endTime() - 0.1);
        const auto worst = koriva::test::largestSineBreak(r, 440, 880, *first + 0.5, r.endTime() - 0.1);
        QVERIFY2(worst.deviation < kLargestSteadyBreak,
                 qPrintable(QStringLiteral("the tone broke (%1) at %2 s after play")
                                .arg(worst.deviation)
                                .arg(worst.at - playedAt)));
    }

    // The station's encoder stops for 3 s: "reconnecting..." meanwhile, the
    // station name again once the mount is back, and sound with it.
    void encoderRestartShowsReconnecting()
    {
        QVERIFY(rig({QStringLiteral("spare-start")}));
        QTest::qWait(5000);
        SinkRecorder recorder;
        recorder.start();
        play(rig_.icecastUrl("spare"));
        QTest::qWait(1500);
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Test Spare"));
        QVERIFY(rig({QStringLiteral("spare-stop")}));
        QTRY_VERIFY_WITH_TIMEOUT(ui().Label4->text().startsWith(QStringLiteral("reconnecting...")), 1000);
        QTest::qWait(3000);
        QVERIFY(ui().Label4->text().startsWith(QStringLiteral("reconnecting...")));
        QVERIFY(rig({QStringLiteral("spare-start")}));
        QTRY_COMPARE_WITH_TIMEOUT(ui().Label4->text(), QStringLiteral("Koriva Test Spare"), 10000);
        const double backAt = recorder.now();
        // The outage outlasted the buffer, and a restarted encoder gives
        // Icecast little to burst: the buffer refills at the station's pace
        // to three quarters of its 5 s before the sound goes on.
        std::optional<double> heard;
        while (!heard && recorder.now() < backAt + 6.0) {
            QTest::qWait(100);
            heard = koriva::test::firstAudible(recorder.recording(), 0.05f, backAt);
        }
        stop();
        QVERIFY2(heard.has_value(), "no sound once the station was back");
        qInfo("sound back %.2f s after the station name", *heard - backAt);
        QCOMPARE(ui().Label3->textFormat(), Qt::PlainText);
    }

    // The sound server killed mid-play and started again: nothing is heard
    // meanwhile, so the bars fall to 0; the station plays on, so the status
    // line stays; the bars move again once the sound is back.
    void levelBarsRestWhileTheSoundServerIsGone()
    {
        play(rig_.icecastUrl("mp3"));
        const QString status = QStringLiteral("Koriva Test MP3");
        QTRY_COMPARE_WITH_TIMEOUT(ui().Label4->text(), status, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() > 0 && ui().ProgressBar2->value() > 0, 3000);
        QVERIFY(rig({QStringLiteral("sound-kill")}));
        QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() == 0 && ui().ProgressBar2->value() == 0, 1000);
        QTest::qWait(500);
        QCOMPARE(ui().ProgressBar1->value(), 0);
        QCOMPARE(ui().ProgressBar2->value(), 0);
        QCOMPARE(ui().Label4->text(), status);
        QVERIFY(rig({QStringLiteral("sound-start")}));
        QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() > 0 && ui().ProgressBar2->value() > 0, 3000);
        QCOMPARE(ui().Label4->text(), status);
        stop();
    }

    // Stop while the program tries to reach a station that is away: the
    // trying ends at once, the station sees no more requests, and the status
    // line no longer claims to reconnect.
    void stopWhileReconnectingEndsTheTrying()
    {
        const QString key = QStringLiteral("window-%1").arg(QCoreApplication::applicationPid());
        play(rig_.fixtureUrl("/switch/") + key.toStdString());
        QTest::qWait(1000);
        switchRequests(rig_, key, "off");
        QTRY_VERIFY_WITH_TIMEOUT(ui().Label4->text().startsWith(QStringLiteral("reconnecting... (")), 5000);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QVERIFY(streamGone());
        QVERIFY(clock.elapsed() < 200);
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Fixture Switch"));
        const int requests = switchRequests(rig_, key);
        QTest::qWait(3000);
        QCOMPARE(switchRequests(rig_, key), requests);
        QCOMPARE(ui().Label4->text(), QStringLiteral("Koriva Fixture Switch"));
        switchRequests(rig_, key, "on");
    }

    // A station whose tone changes at the very byte its metadata names the
    // next piece: the title line changes within 0.1 s of the new tone being
    // heard, not when the metadata arrives seconds ahead of it.
    void titleChangesWhenItsSongIsHeard()
    {
        SinkRecorder recorder;
        recorder.start();
        play(rig_.fixtureUrl("/tone-titles"));
        struct Change {
            double at;
            QString title;
        };
        std::vector<Change> changes;
        QString last = ui().Label3->text();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 11000) {
            QTest::qWait(2);
            if (ui().Label3->text() != last) {
                last = ui().Label3->text();
                changes.push_back({recorder.now(), last});
            }
        }
        const Recording r = recorder.recordUntil(recorder.now() + 0.2);
        stop();

        QVERIFY2(changes.size() >= 3, qPrintable(QStringLiteral("%1 title changes").arg(changes.size())));
        for (const Change& c : changes) {
            const bool to660 = c.title.startsWith(QStringLiteral("Tone 660"));
            QVERIFY2(to660 || c.title.startsWith(QStringLiteral("Tone 440")), qPrintable(c.title));
            // The turn of the tone nearest to the change of the title.
            const auto turn = toneTurn(r, to660 ? 440 : 660, to660 ? 660 : 440, c.at - 1.5);
            QVERIFY2(turn.has_value(), qPrintable(QStringLiteral("no turn of the tone near '%1'").arg(c.title)));
            qInfo("'%s' shown %+.3f s from its tone", qPrintable(c.title), c.at - *turn);
            QVERIFY2(std::fabs(c.at - *turn) <= 0.1,
                     qPrintable(QStringLiteral("'%1' shown %2 s from its tone").arg(c.title).arg(c.at - *turn)));
        }
    }
};

QTEST_MAIN(ReconnectWindowTests)
#include "reconnect_window_tests.moc"
