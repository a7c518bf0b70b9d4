// SPDX-License-Identifier: GPL-3.0-or-later
// The player state on its own: what each run of notifications leaves it
// holding, and that a notification taken twice (by a remote and by the
// window) changes and announces nothing more than once.
#include "player_notification.h"
#include "player_state.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

using koriva::app::PlayerState;
using koriva::winapi::LPARAM;
using koriva::winapi::TMessage;
using koriva::winapi::WPARAM;
using namespace koriva::playback;

// Feeds runs of notices to PlayerState and compares what it holds and announces with what is
// expected. messageOf() turns a notice into the window message that take() reads; heldBy() copies
// the state's getters into a Held, and Announcements writes down its signals in order. Each run
// goes to two states, one taking every message once and the other twice, and both must end up
// alike. A text payload travels as a bare pointer, so the characters must outlive the call; the
// string literals used here do.
struct Notice {
    WPARAM code;
    const char* text;  // null: the number below is the payload
    LPARAM number;
};

// heldBy() and the case table fill this by position, so a new or moved field must be changed there
// too; two swapped strings would still compile.
struct Held {
    std::string status, title, bitrate, station;
    bool playing, reconnecting;
};

struct Case {
    const char* name;
    std::vector<Notice> notices;
    bool stopAfterThird;  // Stop pressed after the third notice
    Held held;
};

// Named by its name in the test's output, not its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

TMessage messageOf(const Notice& n)
{
    // The text pointer alone decides: with a null text the number is sent, such as 40 for
    // kBuffering; otherwise the pointer is the payload and the number is ignored.
    const LPARAM payload = n.text != nullptr ? reinterpret_cast<LPARAM>(n.text) : n.number;
    return TMessage{WM_INFO_UPDATE, n.code, payload, 0};
}

// Everything a state announces, in order.
struct Announcements {
    // The lambdas keep this, and the connections have no receiver that would end them. The object
    // must therefore stay in place, uncopied, for as long as the state may signal.
    explicit Announcements(PlayerState& state)
    {
        QObject::connect(&state, &PlayerState::statusChanged,
                         [this](const QString& s) { seen.push_back("status " + s.toStdString()); });
        QObject::connect(&state, &PlayerState::titleLineChanged,
                         [this](const QString& s) { seen.push_back("title " + s.toStdString()); });
        QObject::connect(&state, &PlayerState::bitrateLineChanged,
                         [this](const QString& s) { seen.push_back("bitrate " + s.toStdString()); });
        QObject::connect(&state, &PlayerState::playingChanged,
                         [this](bool p) { seen.emplace_back(p ? "playing" : "stopped"); });
        QObject::connect(&state, &PlayerState::metadataChanged, [this] { seen.emplace_back("metadata"); });
    }
    // One list for all signals, so that a comparison also covers the order between different ones.
    std::vector<std::string> seen;
};

Held heldBy(const PlayerState& s)
{
    return {s.status().toStdString(),
            s.titleLine().toStdString(),
            s.bitrateLine().toStdString(),
            s.station().toStdString(),
            s.playing(),
            s.reconnecting()};
}

void expectHeld(const Held& got, const Held& want)
{
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.bitrate, want.bitrate);
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.playing, want.playing);
    EXPECT_EQ(got.reconnecting, want.reconnecting);
}

// Expected values stand in Held's order: status, title, bitrate, station, playing, reconnecting.
// Some numbers show in the status line: kReconnecting with 2 reads "reconnecting... (2)" and
// kRebuffering with 30 "buffering... 30%". kReconnected brings back the station name that the
// count had replaced. In the last run kServerStatus is a known code and fills the bitrate line;
// the codes 9 and ~0 after it leave all as it was.
const Case kCases[] = {
    {"a connection that plays",
     {{kConnecting, nullptr, 0},
      {kBuffering, nullptr, 40},
      {kStationName, "Koriva", 0},
      {kBitrate, "128", 0},
      {kTitle, "Song", 0}},
     false,
     {"Koriva", "Song", "128", "Koriva", true, false}},
    {"a drop and its end put the status back",
     {{kConnecting, nullptr, 0},
      {kStationName, "Koriva", 0},
      {kReconnecting, nullptr, 0},
      {kReconnecting, nullptr, 3},
      {kReconnected, nullptr, 0}},
     false,
     {"Koriva", "", "", "Koriva", true, false}},
    {"a drop still counting",
     {{kConnecting, nullptr, 0}, {kStationName, "Koriva", 0}, {kReconnecting, nullptr, 2}},
     false,
     {"reconnecting... (2)", "", "", "Koriva", true, true}},
    {"Stop during a drop ends it",
     {{kConnecting, nullptr, 0}, {kStationName, "Koriva", 0}, {kReconnecting, nullptr, 1}, {kReconnecting, nullptr, 2}},
     true,
     {"Koriva", "", "", "Koriva", true, false}},
    {"a failed connection",
     {{kConnecting, nullptr, 0}, {kBuffering, nullptr, 10}, {kConnectionFailed, nullptr, -1}},
     false,
     {"not playing", "", "", "", false, false}},
    {"a playing stream that waits for the network",
     {{kConnecting, nullptr, 0}, {kStationName, "Koriva", 0}, {kRebuffering, nullptr, 30}},
     false,
     {"buffering... 30%", "", "", "Koriva", true, false}},
    {"a wait for the network reported after Stop changes nothing",
     {{kConnecting, nullptr, 0},
      {kStationName, "Koriva", 0},
      {kBitrate, "Bitrate: 128", 0},
      {kRebuffering, nullptr, 61}},
     true,
     {"Koriva", "", "Bitrate: 128", "Koriva", false, false}},
    {"a move to the lighter stream says why, through its new connection",
     {{kConnecting, nullptr, 0},
      {kStationName, "Koriva MP3", 0},
      {kQualityMove, "AAC+ 64 Kbit/s: the line is too slow for MP3 128 Kbit/s", 0},
      {kConnecting, nullptr, 0},
      {kBuffering, nullptr, 80},
      {kStationName, "Koriva AAC", 0},
      {kRebuffering, nullptr, 20},
      {kStationName, "Koriva AAC", 0}},
     false,
     {"AAC+ 64 Kbit/s: the line is too slow for MP3 128 Kbit/s", "", "", "Koriva AAC", true, false}},
    {"back on the chosen stream the station name shows again",
     {{kConnecting, nullptr, 0},
      {kQualityMove, "AAC+ 64 Kbit/s: the line is too slow for MP3 128 Kbit/s", 0},
      {kStationName, "Koriva AAC", 0},
      {kQualityMove, "", 0},
      {kConnecting, nullptr, 0},
      {kStationName, "Koriva MP3", 0}},
     false,
     {"Koriva MP3", "", "", "Koriva MP3", true, false}},
    {"a move reported after Stop changes nothing",
     {{kConnecting, nullptr, 0},
      {kStationName, "Koriva MP3", 0},
      {kBitrate, "Bitrate: 128", 0},
      {kQualityMove, "AAC+ 64 Kbit/s: the line is too slow for MP3 128 Kbit/s", 0}},
     true,
     {"Koriva MP3", "", "Bitrate: 128", "Koriva MP3", false, false}},
    {"a code the player doesn't send changes nothing",
     {{kConnecting, nullptr, 0}, {kServerStatus, "ICY 200 OK", 0}, {9, "x", 0}, {~WPARAM{0}, nullptr, 0}},
     false,
     {"connecting...", "", "ICY 200 OK", "", true, false}},
};

class PlayerStateCases : public testing::TestWithParam<Case> {};

TEST_P(PlayerStateCases, HoldsWhatTheListenerIsTold)
{
    const Case& c = GetParam();
    // The first argument is the resting status, which a failed connection brings back; the other
    // two are captions for the title and bitrate lines.
    PlayerState once(QStringLiteral("not playing"), QStringLiteral("Stream Information"), QStringLiteral("Bitrate"));
    PlayerState twice(QStringLiteral("not playing"), QStringLiteral("Stream Information"), QStringLiteral("Bitrate"));
    const Announcements onceSaid(once);
    const Announcements twiceSaid(twice);
    for (std::size_t i = 0; i < c.notices.size(); ++i) {
        const TMessage m = messageOf(c.notices[i]);
        once.take(m);
        twice.take(m);
        twice.take(m);
        // i counts from 0, so 2 is the third notice. Stop comes once both states have taken it;
        // the fourth notice then acts as the late report that must change nothing.
        if (c.stopAfterThird && i == 2) {
            once.stopPressed();
            twice.stopPressed();
        }
    }
    expectHeld(heldBy(once), c.held);
    expectHeld(heldBy(twice), c.held);
    // Two empty lists would be equal, so this makes sure that the next check compares something. A
    // repeat announced again would make the second list longer.
    EXPECT_FALSE(onceSaid.seen.empty());
    EXPECT_EQ(onceSaid.seen, twiceSaid.seen);
}

INSTANTIATE_TEST_SUITE_P(Runs, PlayerStateCases, testing::ValuesIn(kCases), [](const auto& run) {
    std::string name = run.param.name;
    // GoogleTest takes only letters, digits and underscores here: "a drop still counting" becomes
    // "a_drop_still_counting". Names that differ only in other characters would collide, and
    // duplicates are refused. isalnum() is undefined for most negative values, hence the cast.
    for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// The title caption is no title until a connection writes the line.
TEST(PlayerState, TheCaptionIsNoTitle)
{
    PlayerState state(QStringLiteral("not playing"), QStringLiteral("Stream Information"), QStringLiteral("Bitrate"));
    EXPECT_TRUE(state.title().isEmpty());
    // Connecting brings no title of its own, so title() must stay empty until kTitle arrives.
    state.take(messageOf({kConnecting, nullptr, 0}));
    EXPECT_TRUE(state.title().isEmpty());
    state.take(messageOf({kTitle, "Song", 0}));
    EXPECT_EQ(state.title(), QStringLiteral("Song"));
}

}  // namespace
