// SPDX-License-Identifier: GPL-3.0-or-later
// The player on the session bus as an MPRIS2 media player
// (org.mpris.MediaPlayer2.koriva-fm-player at /org/mpris/MediaPlayer2), so
// the desktop's media keys, media controls, lock screen and playerctl can
// see and drive it. Calls arrive on the UI thread, as the window's own
// events do; every reply and signal is queued, never awaited, so a caller
// that does not read its answers holds up nothing.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QWidget;

namespace koriva::app {

class PlayerRemote;

class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.koriva-fm-player";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    MprisService(QWidget& window, PlayerRemote& remote);
    // Gives up the name.
    ~MprisService() override;

    // Puts the player object on the session bus and asks for the name,
    // without waiting for the answer. Without a session bus, or when the
    // name can't be had, the player stays off the bus and nothing else
    // changes. A second player takes the name with ".instance<pid>" added,
    // as MPRIS asks.
    void registerOnBus();

    // What the root and player interfaces report and do.
    [[nodiscard]] QWidget& window() const { return window_; }
    [[nodiscard]] PlayerRemote& remote() const { return remote_; }
    [[nodiscard]] QString playbackStatus() const;
    [[nodiscard]] QVariantMap metadata() const;
    [[nodiscard]] double volume() const;
    void setVolume(double value);

private:
    void announce(const QString& interface, const QVariantMap& changed);
    void newTrack();
    void requestName(const QString& name, bool firstChoice);
    static QDBusMessage busCall(const QString& method);

    QWidget& window_;
    PlayerRemote& remote_;
    QDBusConnection bus_;
    bool registered_ = false;  // the object is on the bus
    QString name_;             // the name we hold, empty when none
    quint64 track_ = 0;        // the number in the current title's track id
    QString artUrl_;           // file:// of the installed station logo, or empty
};

}  // namespace koriva::app
