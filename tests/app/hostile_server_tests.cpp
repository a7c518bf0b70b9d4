// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window against servers that misbehave: the real TForm1, worker
// and engine open each hostile answer of the rig's fixture server through
// the play button, and every case must end in a state a listener can read:
// the failure box with its code, a stream that played what it got and
// ended, or plain playback with plain, bounded texts. Each case is bounded
// in time, memory stays bounded, and Stop works afterwards.
//
// The cases that can only end by the engine's time-outs (a server that
// stalls, trickles or never answers) take 15 to 20 s each. The program runs
// one connection at a time, so each of them runs in a child process of this
// binary (`hostile_server_tests timeOuts:<case>` with KORIVA_HOSTILE_CHILD
// set), started at the beginning and collected at the end, while this
// process works through the quick cases.
#include "box_closer.h"
#include "form1.h"
#include "hostile_station_table.h"
#include "koriva_audio.h"
#include "player_notification.h"
#include "rig_env.h"
#include "shared_state.h"
#include "text_decode.h"
#include "ui_form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the program must end in.
enum class Outcome {
    Fails,       // the failure box with `code`; the status line reads "not playing"
    Reconnects,  // plays what the server sent, then the connection is made again
                 // (and again) without a box, until Stop
    Plays,       // plays on: the bars move, the texts are plain and bounded
};

// What the title line must show once the stream plays.
enum class Title {
    None,      // stays empty: the stream carries no title
    Exact,     // exactly `title_text`
    Counter,   // the fixture's own "Fixture Title N", N counting up
    Anything,  // whatever the (shared) Icecast mount has; only its form is checked
};

struct Case {
    const char* tag;
    const char* path;
    Outcome outcome;
    std::int32_t code = 0;             // Fails
    const char* status = nullptr;      // Ends, Plays: the status line (the station name)
    Title title = Title::None;         // Plays
    const char* title_text = nullptr;  // Title::Exact, as UTF-8
    std::int32_t other_code = 0;       // Fails: a second code that is just as right
};

// The title of a 4080-byte block that holds StreamTitle='...'; and nothing else.
const std::string kLongestTitle(4080 - std::string_view("StreamTitle='';").size(), 'L');

Case fails(const char* tag, const char* path, std::int32_t code)
{
    return {tag, path, Outcome::Fails, code};
}

Case reconnects(const char* tag, const char* path, const char* status)
{
    return {tag, path, Outcome::Reconnects, 0, status};
}

Case plays(const char* tag, const char* path, const char* status, Title title = Title::None, const char* text = nullptr)
{
    return {tag, path, Outcome::Plays, 0, status, title, text};
}

// Answers the engine must refuse, each with the code that says why.
const std::vector<Case> kFailures = {
    fails("header block of 1 MiB", "/bigheader", KORIVA_ERR_BAD_RESPONSE),
    fails("10000 headers", "/manyheaders", KORIVA_ERR_BAD_RESPONSE),
    fails("closed before the blank line", "/closed-before-blank", KORIVA_ERR_BAD_RESPONSE),
    fails("ICY 404", "/icy404", KORIVA_ERR_HTTP_STATUS),
    fails("HTTP 404", "/404", KORIVA_ERR_HTTP_STATUS),
    fails("HTTP/1.1 2000", "/status2000", KORIVA_ERR_BAD_RESPONSE),
    fails("binary junk", "/junk", KORIVA_ERR_BAD_RESPONSE),
    fails("chunked with a bad chunk size", "/chunked-bad", KORIVA_ERR_BAD_RESPONSE),
    // libcurl refuses the whole answer ("Header without colon").
    fails("header line without a colon", "/nocolon", KORIVA_ERR_BAD_RESPONSE),
    // An answer that ends before any audio: nothing to play.
    fails("Content-Length 0", "/clen0", KORIVA_ERR_BAD_RESPONSE),
    fails("gzip-encoded body", "/gzip", KORIVA_ERR_FORMAT),
    fails("web page", "/html", KORIVA_ERR_FORMAT),
    fails("redirect to file", "/redirect-file", KORIVA_ERR_SCHEME),
    fails("redirect to ftp", "/redirect-ftp", KORIVA_ERR_SCHEME),
    fails("redirect loop", "/redirect-loop", KORIVA_ERR_REDIRECTS),
    fails("redirects 9 deep", "/redirect/9", KORIVA_ERR_REDIRECTS),
    fails("playlist empty", "/pl/empty.m3u", KORIVA_ERR_PLAYLIST),
    fails("playlist of comments", "/pl/comments.m3u", KORIVA_ERR_PLAYLIST),
    fails("playlist naming a file", "/pl/file.m3u", KORIVA_ERR_PLAYLIST),
    // Short runs of the junk without control bytes are relative addresses on
    // the same server, which answers 404 (new junk each time: either code).
    {"playlist of binary junk", "/pl/garbage.m3u", Outcome::Fails, KORIVA_ERR_PLAYLIST, nullptr, Title::None, nullptr,
     KORIVA_ERR_HTTP_STATUS},
    fails("HLS playlist", "/pl/hls.m3u8", KORIVA_ERR_FORMAT),
    fails("playlist naming itself", "/pl/self.m3u", KORIVA_ERR_PLAYLIST),
    fails("playlists nested 5 deep", "/pl/nest1.m3u", KORIVA_ERR_PLAYLIST),
    fails("playlist of 10 MB", "/pl/huge.m3u", KORIVA_ERR_PLAYLIST),
    fails("10 MB of random bytes", "/random10mb", KORIVA_ERR_FORMAT),
};

// Streams whose server closes, or whose bytes stop being sound: the program
// plays what it got, then keeps connecting again, never showing a box.
const std::vector<Case> kEndings = {
    reconnects("stops mid-frame", "/stops-mid-frame", "Koriva Fixture Cut"),
    reconnects("closes after 50 KB", "/close-mid", "Koriva Fixture Short"),
    // The MP3 decoder hears nothing in the AAC that follows: the connection
    // counts as dropped (or the decoder gives up first, and the stream ends).
    reconnects("MP3 that turns into AAC", "/mp3-then-aac", "Koriva Fixture Switch"),
};

// Odd but playable answers: the stream plays, and what the server says is
// shown as plain text.
const std::vector<Case> kPlayable = {
    plays("bare LF line ends", "/lf-only", "Koriva Fixture LF", Title::Counter),
    plays("icy-metaint 0", "/metaint/0", "Koriva Fixture Metaint"),
    plays("icy-metaint 1", "/metaint/1", "Koriva Fixture Metaint", Title::Counter),
    plays("icy-metaint -1", "/metaint/-1", "Koriva Fixture Metaint"),
    plays("icy-metaint 4294967296", "/metaint/4294967296", "Koriva Fixture Metaint"),
    plays("icy-metaint letters", "/metaint/abc", "Koriva Fixture Metaint"),
    plays("two icy-metaint headers", "/twometaint", "Koriva Fixture Two Metaint", Title::Counter),
    plays("metadata of 4080 bytes", "/meta4080", "Koriva Fixture Meta 4080", Title::Exact, kLongestTitle.c_str()),
    plays("NUL inside the title", "/meta-nul", "Koriva Fixture Meta NUL", Title::Exact, "Before"),
    plays("title not UTF-8", "/meta-badutf8", "Koriva Fixture Meta Bad UTF-8", Title::Exact,
          "Caf\xC3\xA9 \xC3\xBF\xC3\xBE broken \xC3\x83"),
    plays("control characters in the title", "/meta-ctrl", "Koriva Fixture Meta Ctrl", Title::Exact,
          "Ctrl [31mred next line"),
    plays("Latin-1 title", "/meta-latin1", "Koriva Fixture Meta Latin-1", Title::Exact, "Caf\xC3\xA9 Ol\xC3\xA9"),
    plays("markup in the title", "/meta-markup", "Koriva Fixture Meta Markup", Title::Exact, "<b>Bold</b> & <i>it</i>"),
    plays("a new title in every block", "/meta-every-block", "Koriva Fixture Meta Every Block", Title::Counter),
    // Each Location is a relative reference ("/redirect/3", ...).
    plays("relative redirects 4 deep", "/redirect/4", "Koriva Fixture ICY", Title::Counter),
    plays("playlist with a relative entry", "/pl/relative.m3u", "Koriva Fixture ICY", Title::Counter),
    plays("playlists nested 3 deep", "/pl/nest3.m3u", "Koriva Test MP3", Title::Anything),
    // file:, ftp:, smb:, javascript: and data: entries are passed over.
    plays("playlist of other schemes first", "/pl/schemes.m3u", "Koriva Test MP3", Title::Anything),
};

// Servers that take the connection and then say (next to) nothing: the
// engine gives up by its time-outs (15 s without a byte, 20 s for an answer
// to show what it is).
const std::vector<Case> kTimeOuts = {
    fails("stalls after the headers", "/stall-after-head", KORIVA_ERR_TIMEOUT),
    fails("one byte every 5 s", "/trickle", KORIVA_ERR_TIMEOUT),
    fails("never answers", "/hang", KORIVA_ERR_TIMEOUT),
    fails("never reads the request", "/accept-only", KORIVA_ERR_TIMEOUT),
};

// How far the process may grow during one case (10 MB answers among them).
constexpr qint64 kMemoryMarginBytes = 60ll * 1024 * 1024;

constexpr int kQuickCaseMs = 25000;    // connect, answer and fail or play
constexpr int kTimeOutCaseMs = 35000;  // the engine's 20 s, with room for a slow build
constexpr int kEndMs = 20000;          // a short stream plays out and connects again

bool isChild()
{
    return qEnvironmentVariableIsSet("KORIVA_HOSTILE_CHILD");
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// A freed (or never opened) stream fails every call with -1.
bool streamGone()
{
    return BASS_StreamGetFilePosition(chan.load(), BASS_FILEPOS_CONNECTED) == ~std::uint64_t{0};
}

// Filled by the message hook (UI thread), read by the test (UI thread).
std::vector<std::uint32_t> seenCodes;

void recordMessage(TForm1& /*form*/, const TMessage& message)
{
    if (message.Msg == WM_INFO_UPDATE)
        seenCodes.push_back(static_cast<std::uint32_t>(message.WParam));
}

void addRows(const std::vector<Case>& cases)
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].tag) << static_cast<int>(i);
}

}  // namespace

class HostileServerTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    koriva::test::RigEnv rig = koriva::test::RigEnv::load();
    std::map<QString, std::unique_ptr<QProcess>> children;  // by data tag of timeOuts

    Ui::TForm1& ui() { return *form->ui(); }

    // A server text as the window shows it: plain, bounded, and nothing in
    // it that moves the display around.
    static bool plainShownText(const QLabel* label, QString* why)
    {
        const QString text = label->text();
        if (label->textFormat() != Qt::PlainText)
            *why = QStringLiteral("%1 is not plain text").arg(label->objectName());
        else if (text.size() > static_cast<qsizetype>(koriva::app::kMaxShownTextBytes))
            *why = QStringLiteral("%1 holds %2 characters").arg(label->objectName()).arg(text.size());
        else if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
            *why = QStringLiteral("%1 holds control characters: %2").arg(label->objectName(), text.toHtmlEscaped());
        else
            return true;
        return false;
    }

    void verifyPlainLines()
    {
        for (const QLabel* label : {ui().Label4, ui().Label3, ui().Label5}) {
            QString why;
            QVERIFY2(plainShownText(label, &why), qPrintable(why));
        }
    }

    void runCase(const Case& c, int caseLimitMs)
    {
        koriva::test::SetStationAddress(rig.fixtureUrl(c.path));
        seenCodes.clear();
        koriva::test::BoxCloser closer;

        const qint64 rssBefore = residentBytes();
        qint64 rssPeak = rssBefore;
        QTimer memoryProbe;
        connect(&memoryProbe, &QTimer::timeout, this, [&] { rssPeak = std::max(rssPeak, residentBytes()); });
        memoryProbe.start(25);

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(ui().Button2, Qt::LeftButton);
        QVERIFY(cthread.load() != 0);
        QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, caseLimitMs);
        const qint64 workerMs = clock.elapsed();

        // From this worker's "connecting" on (a title of the stream before
        // may still have been on its way), without the server statuses.
        std::vector<std::uint32_t> reported;
        const auto start = std::find(seenCodes.begin(), seenCodes.end(), koriva::playback::kConnecting);
        QVERIFY(start != seenCodes.end());
        std::copy_if(start, seenCodes.end(), std::back_inserter(reported),
                     [](std::uint32_t code) { return code != koriva::playback::kServerStatus; });

        switch (c.outcome) {
        case Outcome::Fails: {
            QCOMPARE(closer.seen().size(), 1);
            const auto boxFor = [](std::int32_t code) {
                return QStringLiteral("Can't play the stream\n(error code: %1)").arg(code);
            };
            if (c.other_code != 0 && closer.seen()[0].text == boxFor(c.other_code))
                qInfo("%s: the box gave the other code, %d", c.tag, c.other_code);
            else
                QCOMPARE(closer.seen()[0].text, boxFor(c.code));
            QCOMPARE(ui().Label4->text(), QStringLiteral("not playing"));
            QCOMPARE(reported, (std::vector<std::uint32_t>{0, 1}));
            QCOMPARE(chan.load(), KorivaStream{0});
            break;
        }
        case Outcome::Reconnects: {
            QVERIFY2(closer.seen().isEmpty(), qPrintable(closer.seen().value(0).text));
            // A server that closes soon after every connect may be waiting
            // its turn for the next try by now.
            const QString status = ui().Label4->text();
            if (!status.startsWith(QStringLiteral("reconnecting...")))
                QCOMPARE(status, QString::fromUtf8(c.status));
            // The server's close is made good: the stream stays and plays
            // what each new connection brings (a close soon after the open
            // may come before the program listens for reports, so only the
            // resumption is sure to be reported). A stream whose decoder gave
            // up on the bytes has ended instead.
            const auto reconnected = [] {
                return std::count(seenCodes.begin(), seenCodes.end(), koriva::playback::kReconnected) >= 1;
            };
            QTRY_VERIFY_WITH_TIMEOUT(streamGone() || reconnected(), kEndMs);
            if (streamGone())
                QCOMPARE(c.path, "/mp3-then-aac");
            QVERIFY2(closer.seen().isEmpty(), qPrintable(closer.seen().value(0).text));
            break;
        }
        case Outcome::Plays: {
            QVERIFY2(closer.seen().isEmpty(), qPrintable(closer.seen().value(0).text));
            QVERIFY(!streamGone());
            QCOMPARE(ui().Label4->text(), QString::fromUtf8(c.status));
            // Every playable answer here announces 128 kbit/s.
            QCOMPARE(ui().Label5->text(), QStringLiteral("Bitrate: 128"));
            QTRY_VERIFY_WITH_TIMEOUT(ui().ProgressBar1->value() > 0, 5000);
            checkTitle(c);
            QVERIFY(!QTest::currentTestFailed());
            QVERIFY(!streamGone());
            break;
        }
        }
        verifyPlainLines();
        QVERIFY(!QTest::currentTestFailed());
        rssPeak = std::max(rssPeak, residentBytes());
        qInfo("%s: worker done after %lld ms; resident %lld MB before, at most %lld MB during the case", c.tag,
              workerMs, rssBefore >> 20, rssPeak >> 20);
        QVERIFY2(rssPeak - rssBefore <= kMemoryMarginBytes,
                 qPrintable(QStringLiteral("grew by %1 MB").arg((rssPeak - rssBefore) >> 20)));

        // Stop works in every end state: the stream is gone, the bars fall
        // to 0 and no box shows; the lines keep their texts, but for a
        // "reconnecting..." that is no longer true once stopped.
        const QString label4 = ui().Label4->text().startsWith(QStringLiteral("reconnecting..."))
                                   ? QString::fromUtf8(c.status)
                                   : ui().Label4->text();
        const QString label3 = ui().Label3->text();
        QTest::mouseClick(ui().Button11, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(streamGone(), 1000);
        QTest::qWait(120);
        QCOMPARE(ui().ProgressBar1->value(), 0);
        QCOMPARE(ui().ProgressBar2->value(), 0);
        QCOMPARE(ui().Label4->text(), label4);
        QCOMPARE(ui().Label3->text(), label3);
        QCOMPARE(closer.seen().size(), c.outcome == Outcome::Fails ? 1 : 0);
    }

    void checkTitle(const Case& c)
    {
        static const QRegularExpression counter(QStringLiteral("^Fixture Title (\\d+)$"));
        switch (c.title) {
        case Title::None:
            // The first metadata block would have come within half a second.
            QTest::qWait(1500);
            QCOMPARE(ui().Label3->text(), QString());
            break;
        case Title::Exact: {
            QTRY_COMPARE_WITH_TIMEOUT(ui().Label3->text(), QString::fromUtf8(c.title_text), 5000);
            break;
        }
        case Title::Counter: {
            QTRY_VERIFY_WITH_TIMEOUT(counter.match(ui().Label3->text()).hasMatch(), 5000);
            break;
        }
        case Title::Anything:
            QTest::qWait(500);
            break;
        }
        verifyPlainLines();
    }

private slots:
    void initTestCase()
    {
        if (!isChild()) {
            // The time-out cases wait side by side in processes of their own.
            for (const Case& c : kTimeOuts) {
                auto child = std::make_unique<QProcess>();
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("KORIVA_HOSTILE_CHILD"), QStringLiteral("1"));
                child->setProcessEnvironment(env);
                child->setProcessChannelMode(QProcess::MergedChannels);
                child->start(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("timeOuts:%1").arg(QString::fromUtf8(c.tag))});
                children.emplace(QString::fromUtf8(c.tag), std::move(child));
            }
        }
        TForm1::SetMessageHookForTesting(&recordMessage);
        form = std::make_unique<TForm1>();
    }

    void cleanup()
    {
        if (cthread.load() != 0) {
            // A case that failed midway: let its worker end before the next.
            koriva::test::BoxCloser closer;
            QTRY_VERIFY_WITH_TIMEOUT(cthread.load() == 0, kTimeOutCaseMs);
        }
        BASS_ChannelStop(chan.load());
    }

    void cleanupTestCase()
    {
        form.reset();
        for (auto& [tag, child] : children) {
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished(5000);
            }
        }
    }

    void failures_data() { addRows(kFailures); }
    void failures()
    {
        QFETCH(int, index);
        runCase(kFailures[static_cast<std::size_t>(index)], kQuickCaseMs);
    }

    void endedStreams_data() { addRows(kEndings); }
    void endedStreams()
    {
        QFETCH(int, index);
        runCase(kEndings[static_cast<std::size_t>(index)], kQuickCaseMs);
    }

    void plainPlayback_data() { addRows(kPlayable); }
    void plainPlayback()
    {
        QFETCH(int, index);
        runCase(kPlayable[static_cast<std::size_t>(index)], kQuickCaseMs);
    }

    // Texts no fixture route sends, through the same window procedure the
    // title notifications reach.
    void serverTextsStayOneFlowingLine_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("CR LF runs") << QByteArray("One\r\n\r\nTwo") << QStringLiteral("One Two");
        QTest::newRow("terminal escape") << QByteArray("\x1b[2JClear") << QStringLiteral(" [2JClear");
        QTest::newRow("line separator") << QByteArray("A\xE2\x80\xA8"
                                                      "B")
                                        << QStringLiteral("A B");
        QTest::newRow("paragraph separator") << QByteArray("A\xE2\x80\xA9"
                                                           "B")
                                             << QStringLiteral("A B");
        QTest::newRow("C1 next line") << QByteArray("A\xC2\x85"
                                                    "B")
                                      << QStringLiteral("A B");
        QTest::newRow("unassigned cp1252 byte") << QByteArray("Caf\xE9\x81!") << QString::fromUtf8("Caf\xC3\xA9 !");
    }

    void serverTextsStayOneFlowingLine()
    {
        QFETCH(QByteArray, sent);
        koriva::winapi::SendMessageW(win.load(), WM_INFO_UPDATE, koriva::playback::kTitle,
                                     reinterpret_cast<koriva::winapi::LPARAM>(sent.constData()));
        QTEST(ui().Label3->text(), "shown");
    }

    // Last, so the quick cases have run while these waited.
    void timeOuts_data() { addRows(kTimeOuts); }
    void timeOuts()
    {
        QFETCH(int, index);
        const Case& c = kTimeOuts[static_cast<std::size_t>(index)];
        if (isChild()) {
            QElapsedTimer clock;
            clock.start();
            runCase(c, kTimeOutCaseMs);
            QVERIFY(!QTest::currentTestFailed());
            // The box came by the engine's time-outs, not by an early refusal.
            QVERIFY2(clock.elapsed() > 9000, qPrintable(QString::number(clock.elapsed())));
            return;
        }
        QProcess& child = *children.at(QString::fromUtf8(c.tag));
        // It has most likely ended long ago (then there is nothing to wait for).
        if (child.state() != QProcess::NotRunning)
            QVERIFY(child.waitForFinished(kTimeOutCaseMs + 30000));
        const QString output = QString::fromUtf8(child.readAll());
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("worker done")))
                qInfo("child: %s", qPrintable(line.section(QStringLiteral(") "), 1)));
        }
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(
            output.contains(QStringLiteral("PASS   : HostileServerTests::timeOuts(%1)").arg(QString::fromUtf8(c.tag))),
            qPrintable(output));
    }
};

QTEST_MAIN(HostileServerTests)
#include "hostile_server_tests.moc"
