#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The installed koriva-fm-player as the Linux desktop meets it.

Runs the installed program as e2e_player.py does (its station on port 80 of
a private loopback address, the rig's Icecast, the build's null sink), with
a session bus of its own, and drives and reads it from outside the way the
desktop does:

    mpris     playerctl and gdbus, real MPRIS clients: play, stop,
              play-pause, volume both ways (and what the sink hears),
              metadata, PropertiesChanged seen by `playerctl --follow`, a
              client that never reads its answers, Quit (exit code 0); the
              volume is back at the next run
    keys      real key events (xdotool) on the real window: the shortcuts
              of the PLAY buttons, Stop, volume and the media keys
    a11y      the window through AT-SPI as a screen reader reads it: names
              on every control that shows, nothing of the proxy box, the
              status and title lines' changes as events, the slider and the
              title line against MPRIS
    wayland   the program in weston's headless compositor
              (QT_QPA_PLATFORM=wayland), played over MPRIS, heard on the sink
    hidpi     screenshots at scale 1 and 2: the logo is drawn for 2x, not
              blown up; the window's icon is the desktop file's icon

    e2e_desktop.py --prefix DIR --artifacts DIR CASE

Exit code 0 on success. Runs as root (the test command does); MPRIS over a
user namespace of another user would fail the bus's authentication.
"""

import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_player as e2e  # noqa: E402
from e2e_player import Failure, SessionBus, check, log, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RIG = os.path.join(HERE, "..", "rig", "rig.sh")
BUS_NAME = "org.mpris.MediaPlayer2.koriva-fm-player"
OBJECT = "/org/mpris/MediaPlayer2"
APP_NAME = "koriva-fm-player"
MP3_TITLE = "Koriva Rig Tone MP3"  # what the rig's /mp3 starts with, and gets back
# The first title of a case: whatever another test left on the mount is not
# what this one expects.
FIRST_TITLE = "Koriva Desktop Tone %d" % os.getpid()
MP3_PLAYLIST = "http://%s%s29359.m3u" % (e2e.STREAM_HOST, e2e.STATION_PATH)


def playerctl(bus, *args, check_rc=True):
    out = subprocess.run(["playerctl", "-p", APP_NAME, *args], env=bus.env(), capture_output=True,
                         text=True, timeout=15)
    if check_rc and out.returncode != 0:
        raise Failure("playerctl %s failed: %s" % (" ".join(args), out.stderr.strip()))
    return out.stdout.strip()


def command(bus, *args):
    """A playerctl command, and when it had been carried out: playerctl
    returns once the player has answered, so the press was made by then (a
    busy machine may take a while to start playerctl at all)."""
    playerctl(bus, *args)
    return time.monotonic()


def gdbus(bus, method, *args):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT,
                          "--method", method, *args], env=bus.env(), capture_output=True, text=True,
                         timeout=15)
    if out.returncode != 0:
        raise Failure("gdbus %s failed: %s" % (method, out.stderr.strip()))
    return out.stdout.strip()


def get_property(bus, interface, name):
    return gdbus(bus, "org.freedesktop.DBus.Properties.Get", interface, name)


class Follower:
    """`playerctl --follow ...`: each line it prints, with its time."""

    def __init__(self, bus, *args):
        self.proc = subprocess.Popen(["playerctl", "-p", APP_NAME, "--follow", *args], env=bus.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lock = threading.Lock()
        self.lines = []  # guarded by lock
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def seen(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def level(rec, seconds=0.5):
    """RMS of the left channel over the last `seconds` recorded."""
    n = int(seconds * e2e.RATE)
    end = rec.frames()
    left, _ = rec.samples(max(0, end - n), n)
    return e2e.rms(left)


class Desktop:
    """One case's session bus, settings folder and players."""

    def __init__(self, args, accessibility=False):
        self.ctx = e2e.Context(args, e2e.load_env(os.environ.get("KORIVA_RIG_ENV", "")))
        self.tmp = tempfile.mkdtemp(prefix="koriva-e2e-desktop-")
        self.bus = SessionBus(self.tmp, accessibility)
        # The player reads what it is given here (e2e_player passes the
        # environment on): the case's bus, a settings folder of its own.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        os.environ["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        if accessibility:
            os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.parts = []
        self.retitled = False

    def retitle(self, text):
        """Sets the title of the rig's /mp3; closing sets it back."""
        self.retitled = True
        set_rig_title(text)

    def start(self, platform="xcb", mode="play"):
        # A second run gets a fresh station, display and recorder.
        for part in (self.ctx.rec, self.ctx.station, self.ctx.display):
            if part is not None:
                part.close()
        player = self.ctx.start_player(mode, platform=platform)
        if platform == "xcb":
            self.ctx.wait_idle(player)
        wait_for(lambda: player.proc.poll() is not None or BUS_NAME in self.bus.names(), 30,
                 "the player is on the session bus as %s" % BUS_NAME)
        check(player.proc.poll() is None, "the player runs")
        return player

    def quit(self, player):
        t = time.monotonic()
        gdbus(self.bus, "org.mpris.MediaPlayer2.Quit")
        check(player.wait_exit(t, e2e.CLOSE_LIMIT) == 0, "Quit over MPRIS ends the program with exit code 0")
        wait_for(lambda: BUS_NAME not in self.bus.names(), 5, "the name is gone from the bus")

    def close(self):
        for part in self.parts:
            try:
                part.close()
            except Exception as e:  # cleanup must go on
                log("cleanup:", e)
        self.ctx.close()
        self.bus.close()
        if self.retitled:
            try:
                set_rig_title(MP3_TITLE)
            except subprocess.SubprocessError as e:  # cleanup must go on
                log("cleanup:", e)
        shutil.rmtree(self.tmp, ignore_errors=True)


def set_rig_title(text):
    subprocess.run(["bash", RIG, "title", "mp3", text], check=True, timeout=20)


# --- the cases -------------------------------------------------------------

def case_mpris(d):
    bus, rec = d.bus, None
    d.retitle(FIRST_TITLE)
    player = d.start()
    rec = d.ctx.rec
    root = gdbus(bus, "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2")
    log("root:", root)
    for expected in ("'Identity': <'KORIVA FM PLAYER'>", "'DesktopEntry': <'koriva-fm-player'>",
                     "'CanQuit': <true>", "'CanRaise': <true>", "'HasTrackList': <false>",
                     "'SupportedUriSchemes': <@as []>", "'SupportedMimeTypes': <@as []>"):
        check(expected in root, "root interface: %s" % expected)
    desktop_file = os.path.join(d.ctx.args.prefix, "share", "applications", "koriva-fm-player.desktop")
    check(os.path.isfile(desktop_file), "DesktopEntry names the installed desktop file")
    caps = gdbus(bus, "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2.Player")
    log("player:", caps)
    for expected in ("'CanPlay': <true>", "'CanPause': <true>", "'CanControl': <true>",
                     "'CanSeek': <false>", "'CanGoNext': <false>", "'CanGoPrevious': <false>",
                     "'Rate': <1.0>", "'PlaybackStatus': <'Stopped'>", "'Volume': <1.0>"):
        check(expected in caps, "player interface: %s" % expected)

    statuses = Follower(bus, "status")
    titles = Follower(bus, "metadata", "title")
    d.parts += [statuses, titles]
    time.sleep(0.5)

    t = time.monotonic()
    playerctl(bus, "play")
    e2e.check_playing(rec, "mp3", t, 3)
    check(playerctl(bus, "status") == "Playing", "status Playing")
    wait_for(lambda: playerctl(bus, "metadata", "title", check_rc=False) == FIRST_TITLE, 10,
             "metadata title is the title line (%r)" % FIRST_TITLE)
    check(playerctl(bus, "metadata", "xesam:url") == MP3_PLAYLIST, "xesam:url is the MP3 playlist")
    album = playerctl(bus, "metadata", "album")
    check(album != "", "xesam:album is the station name (%r)" % album)
    art = playerctl(bus, "metadata", "mpris:artUrl")
    check(art.startswith("file:///") and os.path.isfile(art[len("file://"):]),
          "mpris:artUrl is the installed logo (%s)" % art)
    first_track = playerctl(bus, "metadata", "mpris:trackid")

    # A title with an artist, while the follower listens.
    song = "Test Artist %d - Song Two" % os.getpid()
    d.retitle(song)
    wait_for(lambda: song in titles.seen(), 15, "--follow reports the new title")
    check(playerctl(bus, "metadata", "title") == song, "metadata title is the new title line")
    check(playerctl(bus, "metadata", "artist") == song.split(" - ")[0], "xesam:artist is the part before ' - '")
    check(playerctl(bus, "metadata", "mpris:trackid") != first_track, "a new title has a new track id")
    check(FIRST_TITLE in titles.seen(), "--follow reported the first title too")

    # Volume both ways, as the sink hears it.
    loud = level(rec)
    playerctl(bus, "volume", "0.4")
    time.sleep(1.0)
    quiet = level(rec)
    log("level at 1.0: %.3f, at 0.4: %.3f" % (loud, quiet))
    check(abs(quiet / loud - 0.4) < 0.08, "volume 0.4 plays at 0.4 of the level")
    check(playerctl(bus, "volume") == "0.400000", "Volume reads 0.4")
    playerctl(bus, "volume", "1.0")  # the tone checks below want it loud

    # A client that sends and never reads its answers holds up nothing.
    import dbus
    import dbus.lowlevel
    stuck = dbus.bus.BusConnection(bus.address)
    for _ in range(3000):
        call = dbus.lowlevel.MethodCallMessage(BUS_NAME, OBJECT, "org.freedesktop.DBus.Properties", "Get")
        call.append("org.mpris.MediaPlayer2.Player", "Metadata")
        stuck.send_message(call)
    stuck.flush()
    t = time.monotonic()
    check(playerctl(bus, "status") == "Playing", "the player answers others while one client never reads")
    log("answered in %.2f s" % (time.monotonic() - t))
    before = rec.frames()
    check(rec.wait_frames(before + e2e.RATE, 5) and level(rec, 1.0) > 0.4 * e2e.LOUD,
          "the sound goes on meanwhile")
    stuck.close()

    t = command(bus, "play-pause")
    e2e.check_stop(rec, t)
    check(playerctl(bus, "status") == "Stopped", "play-pause while playing stops: Stopped")
    t = time.monotonic()
    playerctl(bus, "play-pause")
    e2e.check_playing(rec, "mp3", t, 2)
    check(playerctl(bus, "status") == "Playing", "play-pause again: Playing")
    t = command(bus, "stop")
    e2e.check_stop(rec, t)
    wait_for(lambda: statuses.seen()[-1:] == ["Stopped"], 5, "--follow sees the last Stopped")
    seen = statuses.seen()
    log("statuses seen:", seen)
    if seen[:1] == ["Stopped"]:  # the status when it started following
        seen = seen[1:]
    check(seen == ["Playing", "Stopped", "Playing", "Stopped"], "--follow saw each change of the status once")
    playerctl(bus, "volume", "0.4")
    d.quit(player)

    # The next run starts where the slider was left.
    player = d.start()
    check(playerctl(bus, "volume") == "0.400000", "the next run starts at volume 0.4")
    check(playerctl(bus, "status") == "Stopped", "and Stopped")
    d.quit(player)


def key(player, keys):
    player.display.run("xdotool", "key", "--clearmodifiers", keys)
    log("key", keys)
    return time.monotonic()


def case_keys(d):
    bus = d.bus
    player = d.start()
    rec = d.ctx.rec
    player.display.run("xdotool", "windowfocus", "--sync", player.window)
    t = key(player, "ctrl+2")
    e2e.check_playing(rec, "mp3", t, 2)
    t = key(player, "ctrl+0")
    e2e.check_stop(rec, t)
    t = key(player, "ctrl+1")
    e2e.check_playing(rec, "aac", t, 2)
    t = key(player, "XF86AudioStop")
    e2e.check_stop(rec, t)
    t = key(player, "XF86AudioPlay")
    e2e.check_playing(rec, "aac", t, 2)  # the button used last
    t = key(player, "XF86AudioPause")
    e2e.check_stop(rec, t)
    check(playerctl(bus, "status") == "Stopped", "Pause stops the stream")
    key(player, "ctrl+Down")
    key(player, "ctrl+Down")
    wait_for(lambda: playerctl(bus, "volume") == "0.900000", 5, "ctrl+Down twice: volume 90")
    key(player, "ctrl+Up")
    wait_for(lambda: playerctl(bus, "volume") == "0.950000", 5, "ctrl+Up: volume 95")
    t = player.close_window()
    check(player.wait_exit(t, e2e.CLOSE_LIMIT) == 0, "exit code 0")


def look(d):
    return e2e.look(d.bus)


# Roles of what a user sees and can read or use; each needs a name.
NAMED_ROLES = {"push button", "slider", "progress bar", "image", "icon", "label", "text", "entry",
               "check box", "menu item", "menu", "panel", "frame", "page tab"}
PROXY_BOX_NAMES = {"Proxy server", "Direct connection", "(user:pass@]server:port"}


def case_a11y(d):
    bus = d.bus
    d.retitle(FIRST_TITLE)
    player = d.start()
    nodes = []

    def window_seen():
        try:
            nodes[:] = look(d)
        except Failure:  # not on the accessibility bus yet
            return False
        return any(n["name"] == e2e.WINDOW_NAME for n in nodes)

    wait_for(window_seen, 20, "the window on the accessibility bus", interval=0.5)
    for n in nodes:
        log("  " * n["depth"] + "%s %r%s" % (n["role"], n["name"],
                                             " value=%s" % n["value"] if "value" in n else ""))
    shown = [n for n in nodes if n["showing"] and n["role"] in NAMED_ROLES and n["role"] not in ("panel", "frame")]
    unnamed = [n for n in shown if not n["name"].strip()]
    check(not unnamed, "every control that shows has a name (unnamed: %s)" % [n["role"] for n in unnamed])
    by_name = {n["name"]: n for n in nodes}
    for name, role in (("Volume", "slider"), ("Left level", "progress bar"), ("Right level", "progress bar"),
                       ("KORIVA FM logo", "image")):
        check(name in by_name and by_name[name]["role"] == role and by_name[name]["description"],
              "the %s is named %r, with a description" % (role, name))
    check(any(n["role"] == "text" and n["name"] == "Version" for n in nodes), "the version field is named 'Version'")
    check(by_name["Volume"].get("value") == 100, "the slider reads 100")
    # The version field is the window's only text field besides the proxy
    # box's edit box.
    proxy = [n for n in nodes if n["name"] in PROXY_BOX_NAMES or n["role"] == "check box"
             or (n["role"] in ("text", "entry") and n["name"] != "Version")]
    check(not proxy, "nothing of the proxy box is offered (found: %s)" % proxy)

    events = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "atspi_look.py"), "events", APP_NAME, "12"],
                              env=bus.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(events.stdout.readline().strip() == "listening", "a screen reader listens")
    playerctl(bus, "play")
    wait_for(lambda: playerctl(bus, "metadata", "title", check_rc=False) == FIRST_TITLE, 15, "playing, with its title")
    playerctl(bus, "volume", "0.4")
    out, err = events.communicate(timeout=30)
    said = [json.loads(line)["name"] for line in out.splitlines() if line.startswith("{")]
    log("announced:", said)
    check("connecting..." in said, "the status line's 'connecting...' is announced")
    check(FIRST_TITLE in said, "the title line's new title is announced")
    album = playerctl(bus, "metadata", "album")
    check(album in said, "the station name on the status line is announced")

    nodes = look(d)
    by_name = {n["name"]: n for n in nodes}
    check(by_name["Volume"].get("value") == 40, "volume 0.4 over MPRIS moved the slider to 40")
    labels = [n["name"] for n in nodes if n["role"] == "label"]
    check(playerctl(bus, "metadata", "title") in labels, "the title line reads as MPRIS's title")
    t = player.close_window()
    check(player.wait_exit(t, e2e.CLOSE_LIMIT) == 0, "exit code 0")


class Weston:
    """weston with its headless backend, in a runtime folder of its own."""

    def __init__(self, tmp, artifacts):
        self.runtime = os.path.join(tmp, "weston-runtime")
        os.makedirs(self.runtime, mode=0o700)
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = self.runtime
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(artifacts, exist_ok=True)
        self.proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=koriva-e2e",
                                      "--idle-time=0", "--log=%s" % os.path.join(artifacts, "weston.log")],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.socket = os.path.join(self.runtime, "koriva-e2e")
        wait_for(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, 20, "weston is up")
        check(self.proc.poll() is None, "weston runs (%s)" % self.socket)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def case_wayland(d):
    weston = Weston(d.tmp, d.ctx.args.artifacts)
    d.parts.append(weston)
    os.environ["WAYLAND_DISPLAY"] = weston.socket  # an absolute path needs no XDG_RUNTIME_DIR of weston's
    # Under AddressSanitizer: Qt's Wayland plugin and the libraries it loads
    # leave allocations behind at exit, some of them reported with frames in
    # no loaded module ("<unknown module>"), which no suppression can name.
    # The program's own leaks are looked for in every case on X11, which runs
    # the same code of ours.
    if "ASAN_OPTIONS" in os.environ:
        os.environ["ASAN_OPTIONS"] += ":detect_leaks=0"
    player = d.start(platform="wayland")
    check(d.ctx.station.seen("/download/update.txt"), "the update check ran")
    rec = d.ctx.rec
    t = time.monotonic()
    playerctl(d.bus, "play")
    e2e.check_playing(rec, "mp3", t, 3)
    check(playerctl(d.bus, "status") == "Playing", "Playing under Wayland")
    gdbus(d.bus, "org.mpris.MediaPlayer2.Raise")
    t = command(d.bus, "stop")
    e2e.check_stop(rec, t)
    check(player.proc.poll() is None, "the program still runs")
    d.quit(player)


def raw_rgb(path, geometry=None, flatten=None, resize=()):
    """(width, height, bytes) of an image (or a crop WxH+X+Y of it), resized
    to each of `resize` in turn, as 8-bit RGB."""
    args = ["convert", path]
    if flatten:
        args += ["-background", flatten, "-flatten"]
    if geometry:
        args += ["-crop", geometry, "+repage"]
    for size in resize:
        args += ["-filter", "Triangle", "-resize", size]
    size = subprocess.run(args + ["-format", "%w %h", "info:"], capture_output=True, text=True,
                          check=True).stdout.split()
    data = subprocess.run(args + ["-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return int(size[0]), int(size[1]), data


def raw_rgb_resized(path, size, via=None):
    """A picture on the window's black, resized (through `via` first) as
    the window's smooth scaling does."""
    return raw_rgb(path, flatten="black", resize=[s for s in (via, size) if s])


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def window_icons(display, window):
    """{size: RGB bytes} of the window's _NET_WM_ICON images, flattened on black."""
    from Xlib import X, Xatom, display as xdisplay
    dpy = xdisplay.Display(display.name)
    try:
        win = dpy.create_resource_object("window", int(window, 0))
        prop = win.get_full_property(dpy.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        values = list(prop.value) if prop else []
    finally:
        dpy.close()
    icons = {}
    i = 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + w * h]
        i += 2 + w * h
        rgb = bytearray()
        for p in pixels:
            a = (p >> 24) & 0xFF
            rgb += bytes(((p >> s) & 0xFF) * a // 255 for s in (16, 8, 0))
        icons[w] = (h, bytes(rgb))
    return icons


def same_picture(a, b, tolerance=3):
    return len(a) == len(b) and max(abs(x - y) for x, y in zip(a, b)) <= tolerance


ICONS = os.path.join(HERE, "..", "..", "resources", "icons")


def case_hidpi(d):
    prefix = d.ctx.args.prefix
    with open(os.path.join(prefix, "share", "applications", "koriva-fm-player.desktop")) as f:
        icon_name = re.search(r"^Icon=(.*)$", f.read(), re.M).group(1).strip()
    e2e.SCREEN = "1600x1200x24"  # room for the whole window at 2x
    for scale in (1, 2):
        os.environ["QT_SCALE_FACTOR"] = str(scale)
        player = d.start()
        x, y, width, height = player.geometry()
        check(width == e2e.CLIENT_WIDTH * scale, "scale %d: the window is %d wide" % (scale, width))
        menu = height - e2e.PANEL_HEIGHT * scale
        shot = d.ctx.artifact("window-%dx.png" % scale)
        player.screenshot(shot)

        # The logo as shown: 119 x 120 at (49, 143) of the panel, centred in
        # the image. Drawn for the scale, it matches the picture made for
        # that density; blown up from 1x, it matches the 1x picture enlarged.
        size = "%dx%d!" % (119 * scale, 120 * scale)
        _, _, shown = raw_rgb(shot, "%dx%d+%d+%d" % (119 * scale, 120 * scale, 49 * scale, 143 * scale + menu))
        art = "station-logo@2x.png" if scale == 2 else "station-logo.png"
        _, _, drawn = raw_rgb_resized(os.path.join(ICONS, art), size)
        _, _, blown_up = raw_rgb_resized(os.path.join(ICONS, "station-logo.png"), size, via="119x120!")
        to_drawn, to_blown_up = mean_difference(shown, drawn), mean_difference(shown, blown_up)
        log("scale %d: the logo differs from its own picture by %.2f, from the 1x one enlarged by %.2f"
            % (scale, to_drawn, to_blown_up))
        check(to_drawn < 2.0, "scale %d: the logo shows the picture drawn for %dx" % (scale, scale))
        if scale == 2:
            check(to_blown_up > 3 * to_drawn, "scale 2: the logo is not the 1x picture blown up")

        # The window icon is the desktop icon's art on the icon's own
        # background, at the scale's size.
        icons = window_icons(player.display, player.window)
        log("window icon sizes:", sorted(icons))
        size = 32 * scale
        check(size in icons, "scale %d: the window has a %d x %d icon" % (scale, size, size))
        _, _, desktop_rgb = raw_rgb(os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (size, size),
                                                 "apps", icon_name + ".png"), flatten="#2b2f36")
        check(same_picture(icons[size][1], desktop_rgb),
              "scale %d: the %d px window icon is the desktop file's icon (%s)" % (scale, size, icon_name))
        t = player.close_window()
        check(player.wait_exit(t, e2e.CLOSE_LIMIT) == 0, "exit code 0")


CASES = {"mpris": case_mpris, "keys": case_keys, "a11y": case_a11y, "wayland": case_wayland,
         "hidpi": case_hidpi}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--prefix", required=True, help="where the program is installed")
    parser.add_argument("--artifacts", required=True, help="folder for screenshots and logs")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    d = Desktop(args, accessibility=args.case == "a11y")
    try:
        CASES[args.case](d)
    except Failure as e:
        log("FAILED:", e)
        if d.ctx.rec is not None:
            d.ctx.rec.save(d.ctx.artifact("%s-failed-recording.wav" % args.case))
        return 1
    finally:
        d.close()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
