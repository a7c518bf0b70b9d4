// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpris_service.h"

#include "mpris_adaptors.h"
#include "player_remote.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <cmath>

namespace koriva::app {

namespace {

// Must equal the interface name in MprisPlayerAdaptor's class info: announce() writes it into
// signals built by hand, and clients match the two.
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// Whether the environment names a session bus. Asking Qt for one without
// it would have libdbus start a bus of its own for the X display, which
// nobody else would ever see.
bool sessionBusNamed()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // With no address set, the bus socket in the user's runtime directory counts as a named bus
    // too.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The station logo as installed beside the program (share/koriva-fm-player),
// or nothing when the program runs from its build folder.
QString installedLogoUrl()
{
    const QFileInfo logo(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../share/koriva-fm-player/station-logo.png"));
    if (!logo.isFile())
        return {};
    // The canonical path drops the "/../" and resolves links, so clients get a plain file URL.
    return QUrl::fromLocalFile(logo.canonicalFilePath()).toString();
}

}  // namespace

// QDBusConnection has no default constructor, so bus_ starts as a connection name that nothing has
// opened; registerOnBus() replaces it. The logo is looked up once, here, and metadata() reuses the
// result.
MprisService::MprisService(QWidget& window, PlayerRemote& remote)
    : QObject(&window),
      window_(window),
      remote_(remote),
      bus_(QStringLiteral("koriva-no-bus")),
      artUrl_(installedLogoUrl())
{
    // The adaptors are children of this object, which owns them; ExportAdaptors finds them through
    // that parentage, so they must exist before registerObject() is called.
    new MprisRootAdaptor(this, *this);
    new MprisPlayerAdaptor(this, *this);

    connect(&remote_, &PlayerRemote::playingChanged, this, [this] {
        announce(kPlayerInterface, {{QStringLiteral("PlaybackStatus"), playbackStatus()}});
    });
    connect(&remote_, &PlayerRemote::volumeChanged, this, [this] {
        announce(kPlayerInterface, {{QStringLiteral("Volume"), volume()}});
    });
    connect(&remote_, &PlayerRemote::metadataChanged, this, [this] {
        // The track number advances before metadata() is read, so that the announced map already
        // carries the new id. A changed station name arrives by the same signal and also counts as
        // a new track.
        newTrack();
        announce(kPlayerInterface, {{QStringLiteral("Metadata"), metadata()}});
    });
}

MprisService::~MprisService()
{
    if (!registered_)
        return;
    bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    // Sent, not awaited: a close never waits for the bus (the name goes
    // with the connection at the latest).
    if (!name_.isEmpty())
        bus_.send(busCall(QStringLiteral("ReleaseName")) << name_);
}

QDBusMessage MprisService::busCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// The object goes on the bus before the name is asked for, so a client that sees the name appear
// finds the interfaces behind it. A second call after success does nothing; after a failure
// registered_ is still false, so a later call tries again.
void MprisService::registerOnBus()
{
    if (registered_ || !sessionBusNamed())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return;
    bus_ = bus;
    registered_ = true;
    requestName(QString::fromLatin1(kServiceName), true);
}

// Asks for `name` and, if the first choice is not granted, once more with the process id added:
// process 4242 asks for "org.mpris.MediaPlayer2.koriva-fm-player.instance4242". The second request
// passes false, which ends the chain. Only a granted request fills name_, and until then
// announce() sends nothing.
void MprisService::requestName(const QString& name, bool firstChoice)
{
    // Asked without waiting for the answer, so a bus that is slow to answer
    // never holds up the window.
    constexpr uint kDoNotQueue = 4;
    // The bus answers 1 when the name is now ours. With the flag above, a taken name is refused at
    // once instead of putting us in line for it.
    constexpr uint kPrimaryOwner = 1;
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(busCall(QStringLiteral("RequestName")) << name << kDoNotQueue), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, firstChoice](QDBusPendingCallWatcher* call) {
                // The watcher is still emitting its signal here, so it is deleted later, from the
                // event loop.
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (!reply.isError() && reply.value() == kPrimaryOwner) {
                    name_ = name;
                    return;
                }
                if (firstChoice)  // another player has it: this one goes by its process
                    requestName(name + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid()), false);
            });
}

QString MprisService::playbackStatus() const
{
    return remote_.playing() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

void MprisService::newTrack()
{
    ++track_;
}

// Builds the map anew from the remote at each call. A value that is empty gets no key at all, so
// clients don't see blank fields.
QVariantMap MprisService::metadata() const
{
    QVariantMap data;
    data.insert(QStringLiteral("mpris:trackid"),
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/koriva_fm/player/track/%1").arg(track_))));
    const QString title = remote_.titleLine();
    if (!title.isEmpty()) {
        data.insert(QStringLiteral("xesam:title"), title);
        // The artist is what stands before the first " - ": "Abba - Waterloo - Live" gives "Abba",
        // while the title key keeps the whole line. A line without the separator (-1) or starting
        // with it (0) gives no artist.
        const qsizetype dash = title.indexOf(QStringLiteral(" - "));
        if (dash > 0)
            data.insert(QStringLiteral("xesam:artist"), QStringList{title.left(dash)});
    }
    if (!remote_.stationName().isEmpty())
        data.insert(QStringLiteral("xesam:album"), remote_.stationName());
    if (!artUrl_.isEmpty())
        data.insert(QStringLiteral("mpris:artUrl"), artUrl_);
    const QString stream = remote_.streamAddress();
    if (!stream.isEmpty())
        data.insert(QStringLiteral("xesam:url"), stream);
    return data;
}

double MprisService::volume() const
{
    return remote_.volume() / 100.0;
}

// MPRIS counts volume from 0.0 to 1.0, the slider from 0 to 100: 0.5 becomes 50, and 1.7 is
// clamped to 1.0 and becomes 100. NaN is turned away first, since it would pass through the clamp
// and has no defined rounding.
void MprisService::setVolume(double value)
{
    if (!std::isfinite(value))
        return;
    remote_.setVolume(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 100.0)));
}

// Qt's adaptors don't send PropertiesChanged on their own, so the signal is put together here:
// interface, changed values, and an empty list of properties that clients would have to read
// again.
void MprisService::announce(const QString& interface, const QVariantMap& changed)
{
    if (name_.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << interface << changed << QStringList();
    bus_.send(signal);
}

// --- the interfaces -------------------------------------------------------

MprisRootAdaptor::MprisRootAdaptor(QObject* object, MprisService& service)
    : QDBusAbstractAdaptor(object), service_(service)
{
}

QString MprisRootAdaptor::identity()
{
    return QStringLiteral("KORIVA FM PLAYER");
}

QString MprisRootAdaptor::desktopEntry()
{
    return QStringLiteral("koriva-fm-player");  // koriva-fm-player.desktop
}

void MprisRootAdaptor::Raise()
{
    QWidget& window = service_.window();
    // raise() alone doesn't restore a minimized window. showNormal() is kept to that case because
    // it would also take a maximized window out of its maximized state.
    if (window.isMinimized())
        window.showNormal();
    window.raise();
    window.activateWindow();
}

void MprisRootAdaptor::Quit()
{
    // As the menu's Close: no question, whatever is playing.
    service_.window().close();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* object, MprisService& service)
    : QDBusAbstractAdaptor(object), service_(service)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return service_.playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return service_.metadata();
}

double MprisPlayerAdaptor::volume() const
{
    return service_.volume();
}

// The service moves the slider, whose change signal announces the new volume; nothing is announced
// when the slider stays where it was.
void MprisPlayerAdaptor::setVolume(double value)
{
    service_.setVolume(value);
}

// A pause ends the stream just as Stop() does, so the status reported afterwards is "Stopped", not
// "Paused".
void MprisPlayerAdaptor::Pause()
{
    service_.remote().stop();
}

void MprisPlayerAdaptor::PlayPause()
{
    service_.remote().playPause();
}

void MprisPlayerAdaptor::Stop()
{
    service_.remote().stop();
}

void MprisPlayerAdaptor::Play()
{
    service_.remote().play();
}

}  // namespace koriva::app
