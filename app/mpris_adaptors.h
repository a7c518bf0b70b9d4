// SPDX-License-Identifier: GPL-3.0-or-later
// The two MPRIS2 interfaces of the player object. Both live on the UI
// thread; Qt D-Bus calls their slots and reads their properties there.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace koriva::app {

class MprisService;

// org.mpris.MediaPlayer2: the application as a whole.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    MprisRootAdaptor(QObject* object, MprisService& service);

    static bool canQuit() { return true; }
    static bool canRaise() { return true; }
    static bool hasTrackList() { return false; }
    static QString identity();
    static QString desktopEntry();
    static QStringList supportedUriSchemes() { return {}; }
    static QStringList supportedMimeTypes() { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    MprisService& service_;
};

// org.mpris.MediaPlayer2.Player: one live station, so there is nothing to
// seek, skip or pause in; Pause stops, and Play starts the station again.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    MprisPlayerAdaptor(QObject* object, MprisService& service);

    [[nodiscard]] QString playbackStatus() const;
    static double rate() { return 1.0; }
    static void setRate(double /*rate*/) {}  // a live stream plays at 1.0 only
    [[nodiscard]] QVariantMap metadata() const;
    [[nodiscard]] double volume() const;
    void setVolume(double value);
    static qlonglong position() { return 0; }
    static bool yes() { return true; }
    static bool no() { return false; }

public slots:
    void Next() {}
    void Previous() {}
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong /*offset*/) {}
    void SetPosition(const QDBusObjectPath& /*track*/, qlonglong /*position*/) {}
    void OpenUri(const QString& /*uri*/) {}  // the station table alone chooses streams

signals:
    void Seeked(qlonglong position);

private:
    MprisService& service_;
};

}  // namespace koriva::app
