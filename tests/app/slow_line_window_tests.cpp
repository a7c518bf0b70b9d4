// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a line too slow for the stream the listener chose
// (the rig's Icecast behind a real 100 kbit/s cap, tests/rig/slow_line.sh):
// the player moves to the lighter stream by itself within 20 s and the
// status line says why, while the choice stays the listener's; a PLAY
// chooses afresh.
#include "form1.h"
#include "koriva_audio.h"
#include "mount_station_table.h"
#include "player_notification.h"
#include "player_state.h"
#include "quality_watch.h"
#include "rig_env.h"
#include "shared_state.h"
#include "ui_form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

const QString kMoveText = QStringLiteral("AAC+ 64 Kbit/s: the line is too slow for MP3 128 Kbit/s");

// Filled by the message hook (UI thread), read by the test (UI thread).
std::vector<std::uint32_t> seenCodes;

void recordMessage(TForm1& /*form*/, const TMessage& message)
{
    if (message.Msg == WM_INFO_UPDATE)
        seenCodes.push_back(static_cast<std::uint32_t>(message.WParam));
}

}  // namespace

class SlowLineWindowTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    koriva::test::RigEnv rig_ = koriva::test::RigEnv::load();

    Ui::TForm1& ui() { return *form->ui(); }

private slots:
    void initTestCase()
    {
        TForm1::SetMessageHookForTesting(&recordMessage);
        koriva::test::SetStationMounts(rig_.icecastUrl("/aac"), rig_.icecastUrl("/mp3"));
        form = std::make_unique<TForm1>();
    }

    void cleanupTestCase()
    {
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        form.reset();
    }

    void tooSlowForMp3MovesToAac()
    {
        QElapsedTimer sincePlay;
        sincePlay.start();
        // When the status line first said why: it changes at once again, as
        // the AAC+ stream connects and buffers (on the same slow line, while
        // MP3 plays on).
        qint64 toldAt = -1;
        const auto tellsWhy =
            connect(&form->playerState(), &koriva::app::PlayerState::statusChanged, this, [&](const QString& text) {
                if (toldAt < 0 && text == kMoveText && ui().Label4->text() == kMoveText)
                    toldAt = sincePlay.elapsed();
            });
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toldAt >= 0, 20000);
        qInfo("moved to AAC+ %.1f s after PLAY", static_cast<double>(toldAt) / 1000);
        QTRY_COMPARE_WITH_TIMEOUT(ui().Label4->text(), kMoveText, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        disconnect(tellsWhy);
        qInfo("AAC+ plays %.1f s after PLAY", static_cast<double>(sincePlay.elapsed()) / 1000);
        QCOMPARE(ui().Label4->text(), kMoveText);

        // The AAC+ mount plays now, its own notifications in their order.
        const auto move = std::find(seenCodes.begin(), seenCodes.end(), koriva::playback::kQualityMove);
        QVERIFY(move != seenCodes.end());
        QCOMPARE(std::count(seenCodes.begin(), seenCodes.end(), koriva::playback::kQualityMove), 1);
        // Connecting and buffering first, then what the headers say (in
        // their own order), as every connection's.
        const std::vector<std::uint32_t> told{koriva::playback::kConnecting, koriva::playback::kBuffering,
                                              koriva::playback::kStationName, koriva::playback::kBitrate};
        std::vector<std::uint32_t> after;
        for (auto it = move + 1; it != seenCodes.end(); ++it)
            if (std::find(told.begin(), told.end(), *it) != told.end() && (after.empty() || after.back() != *it))
                after.push_back(*it);
        QCOMPARE(after.size(), std::size_t{4});
        QCOMPARE(after[0], told[0]);
        QCOMPARE(after[1], told[1]);
        QVERIFY(std::is_permutation(after.begin() + 2, after.end(), told.begin() + 2));
        QCOMPARE(ui().Label5->text(), QStringLiteral("Bitrate: 64"));
        // The choice stays the listener's: the media controls say MP3.
        QCOMPARE(form->playerState().quality(), 2);
        QCOMPARE(form->playerState().station(), QStringLiteral("Koriva Test AAC"));

        // A PLAY chooses MP3 again: the status line no longer says why AAC+
        // played, and the MP3 stream connects. The line is as slow as
        // before, so once the rules' own time has passed the player may
        // move again (on a busy machine it can before the MP3 stream has
        // even buffered): then the status line says so once more.
        seenCodes.clear();
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QCOMPARE(form->playerState().qualityMove(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            std::find(seenCodes.begin(), seenCodes.end(), koriva::playback::kConnecting) != seenCodes.end(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, 20000);
        const QString status = ui().Label4->text();
        QVERIFY2(status == QStringLiteral("Koriva Test MP3") || status == kMoveText, qPrintable(status));
    }
};

QTEST_MAIN(SlowLineWindowTests)
#include "slow_line_window_tests.moc"
