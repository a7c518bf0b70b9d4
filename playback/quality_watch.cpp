// SPDX-License-Identifier: GPL-3.0-or-later
// The syncs run on the engine's event thread of the stream; the commands on
// the UI thread. Both only take the watch's lock for a decision and never
// hold it while they notify or call the engine.
#include "quality_watch.h"

#include "connection.h"
#include "notification_codes.h"
#include "player_notification.h"
#include "shared_state.h"
#include "station_table.h"
#include "stream_quality.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace koriva::playback {

namespace {

// Shared by the UI thread (a PLAY writes the choice and starts the rules
// over; a move that can't be made starts them over) and the event threads
// of the streams (their syncs feed the rules and read the choice).
struct Watch {
    std::mutex mutex;  // protects what follows
    QualityDecision decision;
    int chosenSlot = -1;
    // The stream whose pause for want of sound is going on, 0 when none.
    KorivaStream pausing = 0;
};

Watch& watch()
{
    static Watch instance;
    return instance;
}

// The slot a decided move goes to, -1 when none waits: written by the event
// thread that decided it, right before it notifies the window; taken by the
// UI thread as the window handles that notification.
std::atomic<int> pendingSlot{-1};

// Tells the window of `move` (with the watch's lock released).
void announce(QualityMove move, int chosenSlot)
{
    if (move == QualityMove::kStay)
        return;
    const StreamQuality chosen = QualityOfSlot(chosenSlot);
    if (move == QualityMove::kToChosen) {
        pendingSlot.store(chosenSlot);
        NotifyText(kQualityMove, "");
        return;
    }
    const StreamQuality lighter = QualityOfSlot(chosen.lighterSlot);
    pendingSlot.store(chosen.lighterSlot);
    const std::string text = std::string(lighter.name) + ": the line is too slow for " + chosen.name;
    NotifyText(kQualityMove, text.c_str());
}

}  // namespace

void QualityChosen(int slot)
{
    const StreamQuality chosen = QualityOfSlot(slot);
    const StreamQuality lighter = QualityOfSlot(chosen.lighterSlot);
    pendingSlot.store(-1);
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.chosenSlot = slot;
    w.pausing = 0;
    w.decision.chosen(chosen.kbps, lighter.kbps, QualityClock::now());
}

void StartQualityWatch(KorivaStream stream)
{
    BASS_ChannelSetSync(stream, KORIVA_SYNC_LINE_RATE, 0, &LineRateSync, nullptr);
}

void QualityBufferingReport(KorivaStream stream, bool resumed)
{
    Watch& w = watch();
    QualityMove move = QualityMove::kStay;
    int chosenSlot = -1;
    {
        std::lock_guard lock(w.mutex);
        if (resumed) {
            w.pausing = 0;
            return;
        }
        if (w.pausing == stream)
            return;
        w.pausing = stream;
        move = w.decision.dryPause(QualityClock::now());
        chosenSlot = w.chosenSlot;
    }
    announce(move, chosenSlot);
}

void QualityMoveCommand()
{
    const int slot = pendingSlot.exchange(-1);
    const char* url = StationUrl(slot);
    if (url == nullptr)
        return;
    if (cthread.load() != 0) {
        // A connection is being made (the listener's PLAY, or the first
        // one's buffering on a slow line): nothing moved, and the rules
        // start over from here.
        Watch& w = watch();
        std::lock_guard lock(w.mutex);
        const StreamQuality chosen = QualityOfSlot(w.chosenSlot);
        w.decision.chosen(chosen.kbps, QualityOfSlot(chosen.lighterSlot).kbps, QualityClock::now());
        return;
    }
    StartConnectionWorker(url);
}

void SetQualityTimesForTesting(const QualityTimes& times)
{
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.decision = QualityDecision(times);
}

}  // namespace koriva::playback

void LineRateSync(KorivaSync /*handle*/, KorivaStream channel, std::uint32_t data, void* /*user*/)
{
    using namespace koriva::playback;
    if (channel != chan.load())
        return;
    const std::optional<std::uint32_t> rate =
        data == KORIVA_LINE_RATE_AHEAD ? std::nullopt : std::optional<std::uint32_t>(data);
    Watch& w = watch();
    QualityMove move = QualityMove::kStay;
    int chosenSlot = -1;
    {
        std::lock_guard lock(w.mutex);
        move = w.decision.lineRate(rate, QualityClock::now());
        chosenSlot = w.chosenSlot;
    }
    announce(move, chosenSlot);
}
