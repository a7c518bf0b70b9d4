// SPDX-License-Identifier: GPL-3.0-or-later
// What the player is doing, as the listener is told: the three stream lines
// of the window (status, title, bitrate), the station's name, whether sound
// is playing or on its way, whether a dropped connection is being made
// again, which PLAY button was used last, and whether Stop was pressed since
// the last connecting. The one place that takes the player notifications:
// the window, the desktop's media controls, the shortcuts and whatever else
// tells the listener anything subscribe to its signals and never read the
// notifications themselves. A new kind of notification is taken here. UI
// thread only.
#pragma once

#include "win_api.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace koriva::app {

class PlayerState : public QObject {
    Q_OBJECT
public:
    // Starts from what the lines show before any stream (the window's
    // captions); the title caption is no title.
    PlayerState(QString status, QString title, QString bitrate);

    // One notification, as it reaches the window, while its sender waits (a
    // text payload is copied here). A notification taken twice changes
    // nothing the first take did not.
    void take(const koriva::winapi::TMessage& message);
    // What the window's lines show as a notification arrives. Only this
    // object writes them, so in the program this changes nothing; where
    // something else wrote a line, the state goes on from what it shows
    // (the text put back after a reconnection included), as the listener
    // saw it. Nothing is announced.
    void linesShown(const QString& status, const QString& titleLine, const QString& bitrateLine);
    // A PLAY button was pressed: its station table slot.
    void playPressed(int slot);
    // Stop was pressed: a reconnection no longer goes on, nor is it shown.
    void stopPressed();

    // The status line (connection state, buffering, station name).
    [[nodiscard]] const QString& status() const { return status_; }
    // The title line as it shows now, caption included.
    [[nodiscard]] const QString& titleLine() const { return title_; }
    // The title; empty until a connection first writes the title line.
    [[nodiscard]] QString title() const { return titleWritten_ ? title_ : QString(); }
    // The bitrate line (the announced bitrate, or the server's status).
    [[nodiscard]] const QString& bitrateLine() const { return bitrate_; }
    // The last station name announced; empty before the first.
    [[nodiscard]] const QString& station() const { return station_; }
    // From the connecting notice (and through a reconnection) until Stop or
    // a failed connection, and again at the next notice of a connection that
    // goes on after a Stop (Stop stops only a stream that plays).
    [[nodiscard]] bool playing() const { return playing_; }
    [[nodiscard]] bool reconnecting() const { return reconnecting_; }
    // The station table slot of the PLAY button used last, -1 before any:
    // the listener's choice, also while the lighter stream plays in its
    // place.
    [[nodiscard]] int quality() const { return quality_; }
    // Why the station's lighter stream plays in place of the chosen one, as
    // the status line shows it in place of the station name; empty while
    // the chosen one plays.
    [[nodiscard]] const QString& qualityMove() const { return qualityMove_; }
    [[nodiscard]] bool stoppedByListener() const { return stoppedByListener_; }

signals:
    void statusChanged(const QString& text);
    void titleLineChanged(const QString& text);
    void bitrateLineChanged(const QString& text);
    void playingChanged(bool playing);
    // A new title (each change of the title line, also to the same text
    // after a new connection cleared it) or a new station name.
    void metadataChanged();

private:
    void setStatus(const QString& text);
    void setTitleLine(const QString& text);
    void setBitrateLine(const QString& text);
    void setPlaying(bool playing);
    void setStation(const QString& name);
    // Puts back what the status line said before a reconnection began.
    void endReconnecting();

    QString status_, title_, bitrate_, station_;
    bool titleWritten_ = false;
    bool playing_ = false;
    // While a dropped connection is being made again: what the status line
    // said before, shown again once audio flows.
    bool reconnecting_ = false;
    QString statusBeforeReconnect_;
    int quality_ = -1;
    QString qualityMove_;
    bool stoppedByListener_ = false;
};

}  // namespace koriva::app
