// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side that the desktop sees: the volume kept across runs, the
// status that the media controls report for each notification, what a
// screen reader is offered, and the logo drawn for the screen's density.
// Against the real engine (the window initialises it), in this process.
#include "box_closer.h"
#include "form1.h"
#include "player_notification.h"
#include "player_remote.h"
#include "station_logo.h"
#include "ui_form1.h"
#include "volume_memory.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using koriva::app::PlayerRemote;
using koriva::app::VolumeMemory;
using koriva::winapi::LPARAM;
using koriva::winapi::WPARAM;

namespace {

class TestForm : public TForm1 {
public:
    using TForm1::WndProc;
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class DesktopTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;

    [[nodiscard]] QString settingsFile() const
    {
        return home.filePath(QStringLiteral("koriva-fm-player/koriva-fm-player.conf"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // The windows below read and write the settings of this folder only.
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }

    void init() { QDir(home.path()).removeRecursively(); }

    void recall_data()
    {
        QTest::addColumn<QByteArray>("contents");  // null: no file
        QTest::addColumn<int>("expected");
        QTest::newRow("no file") << QByteArray() << 100;
        QTest::newRow("kept 40") << QByteArray("[General]\nvolume=40\n") << 40;
        QTest::newRow("kept 0") << QByteArray("[General]\nvolume=0\n") << 0;
        QTest::newRow("kept 100") << QByteArray("[General]\nvolume=100\n") << 100;
        QTest::newRow("101") << QByteArray("[General]\nvolume=101\n") << 100;
        QTest::newRow("-1") << QByteArray("[General]\nvolume=-1\n") << 100;
        QTest::newRow("not a number") << QByteArray("[General]\nvolume=loud\n") << 100;
        QTest::newRow("fraction") << QByteArray("[General]\nvolume=40.5\n") << 100;
        QTest::newRow("huge") << QByteArray("[General]\nvolume=99999999999999999999\n") << 100;
        QTest::newRow("empty value") << QByteArray("[General]\nvolume=\n") << 100;
        QTest::newRow("empty file") << QByteArray("") << 100;
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe[\x01=\x02\n\x80volume", 15) << 100;
        QTest::newRow("unclosed section") << QByteArray("[General\nvolume=40\n") << 100;
    }

    void recall()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, expected);
        if (!contents.isNull())
            writeFile(settingsFile(), contents);
        QCOMPARE(VolumeMemory().path(), settingsFile());
        QCOMPARE(VolumeMemory().Recall(100), expected);
    }

    void unreadableFileGivesTheStartPosition()
    {
        // A folder where the file should be can't be read by anyone, root
        // included.
        QVERIFY(QDir().mkpath(settingsFile()));
        QCOMPARE(VolumeMemory().Recall(100), 100);
        VolumeMemory().Keep(30);  // and can't be written: nothing happens
        QCOMPARE(VolumeMemory().Recall(100), 100);
    }

    void keepLeavesEverythingElse()
    {
        writeFile(settingsFile(), "[General]\nvolume=10\nother=kept\n\n[window]\nplace=here\n");
        VolumeMemory().Keep(55);
        QCOMPARE(VolumeMemory().Recall(100), 55);
        const QByteArray after = readFile(settingsFile());
        QVERIFY2(after.contains("other=kept") && after.contains("place=here"), after.constData());
    }

    void keepReplacesAFileThatDoesNotParse()
    {
        writeFile(settingsFile(), "[General\nvolume=40\n");
        VolumeMemory().Keep(70);
        QCOMPARE(VolumeMemory().Recall(100), 70);
    }

    void unwritableFolderLosesNothingElse()
    {
        // The config folder's place is taken by a plain file: nothing can
        // be made below it.
        writeFile(home.filePath(QStringLiteral("blocked")), "x");
        const VolumeMemory memory(home.filePath(QStringLiteral("blocked/koriva-fm-player/koriva-fm-player.conf")));
        memory.Keep(20);
        QCOMPARE(memory.Recall(100), 100);
        QCOMPARE(readFile(home.filePath(QStringLiteral("blocked"))), QByteArray("x"));
    }

    // The whole window: the first run starts at 100, the next where the
    // slider was left; a broken file gives 100; never a box.
    void windowStartsWhereTheSliderWasLeft()
    {
        koriva::test::BoxCloser closer;
        {
            TestForm form;
            QCOMPARE(form.ui()->TrackBar1->value(), 100);
            form.ui()->TrackBar1->setValue(40);
        }
        {
            TestForm form;
            QCOMPARE(form.ui()->TrackBar1->value(), 40);
            form.ui()->TrackBar1->setValue(65);
            QTest::qWait(800);  // written while the window is still open
            QCOMPARE(VolumeMemory().Recall(100), 65);
        }
        writeFile(settingsFile(), "[General]\nvolume=140\n");
        {
            TestForm form;
            QCOMPARE(form.ui()->TrackBar1->value(), 100);
        }
        // The settings folder can't be made: the window works all the same.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("blocked/config")).toLocal8Bit());
        writeFile(home.filePath(QStringLiteral("blocked")), "x");
        {
            TestForm form;
            QCOMPARE(form.ui()->TrackBar1->value(), 100);
            form.ui()->TrackBar1->setValue(30);
            QCOMPARE(form.ui()->TrackBar1->value(), 30);
        }
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        QVERIFY(closer.seen().isEmpty());
    }

    // What the media controls say for each notification the window gets.
    void playbackStatus()
    {
        TestForm form;
        PlayerRemote remote(form);
        QSignalSpy titles(&remote, &PlayerRemote::titleLineChanged);
        QSignalSpy metadata(&remote, &PlayerRemote::metadataChanged);
        QCOMPARE(remote.titleLine(), QString());  // the caption is not a title
        struct Step {
            WPARAM code;
            const char* text;  // null: an integer payload of 1
            bool playing;
        };
        const Step steps[] = {
            {koriva::playback::kConnecting, nullptr, true},
            {koriva::playback::kBuffering, nullptr, true},
            {koriva::playback::kStationName, "Koriva Test", true},
            {koriva::playback::kBitrate, "128", true},
            {koriva::playback::kTitle, "Artist - Song", true},
            {5, nullptr, true},         // reconnecting
            {6, "Koriva Again", true},  // reconnected
            {koriva::playback::kTitle, "Next", true},
        };
        for (const Step& step : steps) {
            TMessage message{WM_INFO_UPDATE, step.code, step.text ? reinterpret_cast<LPARAM>(step.text) : LPARAM{1}, 0};
            remote.observe(message);
            form.WndProc(message);
            QCoreApplication::processEvents();
            QVERIFY2(remote.playing() == step.playing, qPrintable(QString::number(step.code)));
        }
        QCOMPARE(remote.titleLine(), QStringLiteral("Next"));
        QCOMPARE(form.ui()->Label3->text(), remote.titleLine());
        QVERIFY(titles.count() >= 3);  // cleared, "Artist - Song", "Next"
        QVERIFY(metadata.count() >= 3);
        QCOMPARE(remote.stationName(), QStringLiteral("Koriva Test"));

        form.ui()->Button11->click();
        QVERIFY(!remote.playing());
        TMessage title{WM_INFO_UPDATE, koriva::playback::kTitle, reinterpret_cast<LPARAM>("Late"), 0};
        remote.observe(title);  // from the stream just stopped
        QVERIFY(!remote.playing());
        // Stop while connecting stops nothing: the connection goes on.
        TMessage buffering{WM_INFO_UPDATE, koriva::playback::kBuffering, 50, 0};
        remote.observe(buffering);
        QVERIFY(remote.playing());
        form.ui()->Button11->click();
        TMessage connecting{WM_INFO_UPDATE, koriva::playback::kConnecting, 0, 0};
        remote.observe(connecting);
        QVERIFY(remote.playing());
        koriva::test::BoxCloser closer;
        TMessage failed{WM_INFO_UPDATE, koriva::playback::kConnectionFailed, static_cast<LPARAM>(-1), 0};
        remote.observe(failed);
        QVERIFY(!remote.playing());  // at once, while the box is still to come
        form.WndProc(failed);
        QCOMPARE(closer.seen().size(), 1);
    }

    // A screen reader is offered every control of the panel but the proxy
    // box, and the ones without a text of their own by name.
    void assistiveTechnologySeesNamesAndNoProxyBox()
    {
        TestForm form;
        Ui::TForm1& ui = *form.ui();
        QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(ui.Panel1);
        QVERIFY(panel != nullptr);
        QStringList offered;
        for (int i = 0; i < panel->childCount(); ++i)
            offered << panel->child(i)->object()->objectName();
        offered.sort();
        QCOMPARE(offered, (QStringList{"GroupBox1", "GroupBox2", "Image1", "Memo1", "ProgressBar1", "ProgressBar2",
                                       "TrackBar1"}));
        QCOMPARE(panel->indexOfChild(QAccessible::queryAccessibleInterface(ui.GroupBox3)), -1);
        for (QWidget* w : {static_cast<QWidget*>(ui.TrackBar1), static_cast<QWidget*>(ui.ProgressBar1),
                           static_cast<QWidget*>(ui.ProgressBar2), static_cast<QWidget*>(ui.Image1),
                           static_cast<QWidget*>(ui.Memo1)}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(!iface->text(QAccessible::Description).isEmpty() || w == ui.Memo1, qPrintable(w->objectName()));
        }
        // The lines keep their texts as their names.
        QCOMPARE(QAccessible::queryAccessibleInterface(ui.Label4)->text(QAccessible::Name),
                 QStringLiteral("not playing"));
    }

    void logoIsDrawnForTheDensity_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        // 120 x 121 (240 x 242) fitted into 201 x 120 keeping proportions.
        QTest::newRow("1x") << qreal(1) << QSize(119, 120);
        QTest::newRow("2x") << qreal(2) << QSize(238, 240);
        QTest::newRow("1.5x") << qreal(1.5) << QSize(238, 240);
    }

    void logoIsDrawnForTheDensity()
    {
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        const QPixmap logo = koriva::app::StationLogo(QSize(201, 120), ratio);
        QCOMPARE(logo.size(), pixels);
        QCOMPARE(logo.deviceIndependentSize().toSize(), QSize(119, 120));
    }
};

QTEST_MAIN(DesktopTests)
#include "desktop_tests.moc"
