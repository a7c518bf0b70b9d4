#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end checks of the installed koriva-fm-player, as a listener meets it.

The program under test is the installed one (cmake --install into a
temporary prefix), built with the station's own reserved host names. It runs
in a mount namespace of its own in which /etc/hosts names a loopback address
for both hosts; on port 80 of that address this driver answers the station's
playlist paths (pointing at the rig's Icecast mounts) and the update file.
It draws on an Xvfb of its own and plays into the build's PulseAudio null
sink, whose monitor is recorded here. Buttons are pressed with real pointer
events (xdotool) at their places in the window; the window is closed the way
its close box does it (WM_DELETE_WINDOW).

    e2e_player.py --prefix DIR --artifacts DIR CASE

Cases (a table, see CASES below): mp3, aac, switch, close-after-stop,
close-idle, close-connecting.
Exit code 0 on success. As root it makes the mount namespace and listens on
port 80 itself. As another user the program runs in a user namespace of its
own (which may bind-mount /etc/hosts), and only the listening socket on port
80 is opened through `sudo -n` and handed over; a user who may not sudo
without a password gets a failure, never a skip.

Threads: the main thread drives the program; the station server answers
each request on a thread of its own; the recorder thread reads parec's pipe.
"""

import argparse
import http.server
import json
import math
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
APP_NAME = "koriva-fm-player"
RATE = 44100
STREAM_HOST = "stream.koriva-fm.example"
WEB_HOST = "www.koriva-fm.example"
STATION_PATH = "/app.php/shoutcast/public/playlist/download/"
WINDOW_NAME = "KORIVA FM PLAYER"
CLIENT_WIDTH, PANEL_HEIGHT = 224, 470
# Button centres inside the panel: the station box at (8, 8), the buttons at
# (10, 24), (10, 55), (10, 86) inside it, each 180 x 25.
BUTTONS = {"aac": (8 + 10 + 90, 8 + 24 + 12), "mp3": (8 + 10 + 90, 8 + 55 + 12),
           "stop": (8 + 10 + 90, 8 + 86 + 12)}
# The rig's tones per quality: (left Hz, right Hz).
TONES = {"mp3": (440.0, 880.0), "aac": (330.0, 660.0)}
# Opens a listening TCP socket on ADDRESS:80 and hands it over a Unix socket
# to the driver; run through sudo when the driver is not root.
PORT80_OPENER = r"""
import socket, sys
address, path = sys.argv[1], sys.argv[2]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, 80))
channel = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
channel.connect(path)
socket.send_fds(channel, [b"x"], [listener.fileno()])
"""


def log(*args):
    print("[%7.2f]" % (time.monotonic() - START), *args, flush=True)


START = time.monotonic()


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    log("ok:", what)


def load_env(path):
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                env[k] = v.strip("'\"")
    return env


# --- the station's web and stream host ------------------------------------

class Station:
    """Answers the station table's playlists and the update file on port 80.

    mode "play": the playlists name the rig's Icecast mounts; mode "hang":
    they are read and never answered, so the program stays connecting.
    """

    def __init__(self, address, icecast_port, mode):
        station = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, fmt, *args):
                pass

            def do_GET(self):
                with station.lock:
                    station.requests.append((self.headers.get("Host", ""), self.path))
                mount = {"29287.m3u": "/aac", "29359.m3u": "/mp3", "22469.m3u": "/mp3"}
                name = self.path[len(STATION_PATH):] if self.path.startswith(STATION_PATH) else None
                if name in mount:
                    if station.mode == "hang":
                        station.hold(self.connection)
                        return
                    self.answer("audio/x-mpegurl",
                                "http://127.0.0.1:%d%s\n" % (icecast_port, mount[name]))
                elif self.path == "/download/update.txt":
                    self.answer("text/plain", "Version 1.0")
                else:
                    self.send_error(404)

            def answer(self, ctype, text):
                body = text.encode()
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.mode = mode
        self.lock = threading.Lock()
        self.requests = []  # guarded by lock: (Host header, path), in order
        self.stopping = threading.Event()
        self.server = http.server.ThreadingHTTPServer((address, 80), Handler,
                                                      bind_and_activate=False)
        self.server.daemon_threads = True
        if os.geteuid() == 0:
            self.server.server_bind()
        else:
            self.server.socket.close()
            self.server.socket = port80_socket(address)
        self.server.server_activate()
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def hold(self, conn):
        conn.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                if conn.recv(4096) == b"":
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def seen(self, path_part):
        with self.lock:
            return [r for r in self.requests if path_part in r[1]]

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def port80_socket(address):
    """A socket bound to address:80, opened by root through `sudo -n`."""
    folder = tempfile.mkdtemp(prefix="koriva-e2e-port80-")
    path = os.path.join(folder, "channel")
    channel = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        channel.bind(path)
        os.chmod(folder, 0o755)
        channel.listen(1)
        channel.settimeout(20)
        opener = subprocess.Popen(["sudo", "-n", sys.executable, "-c", PORT80_OPENER, address, path],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        try:
            conn, _ = channel.accept()
        except socket.timeout:
            conn = None
        out = opener.communicate(timeout=20)[0]
        if conn is None or opener.returncode != 0:
            raise Failure("port 80 could not be opened through `sudo -n` (as %s, without root): %s"
                          % (os.environ.get("USER", os.getuid()), out.strip() or "no answer"))
        with conn:
            _, fds, _, _ = socket.recv_fds(conn, 1, 1)
        check(len(fds) == 1, "port 80 of %s opened through sudo" % address)
        return socket.socket(fileno=fds[0])
    finally:
        channel.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- the sink's monitor ----------------------------------------------------

class Recorder:
    """Records the sink's monitor as stereo float samples with a clock.

    The null sink produces samples at the real-time rate, so sample n was
    made at t0 + n / RATE; t0 is estimated from the arrival times of the
    chunks (the earliest possible start is the best, the pipe only delays).
    """

    def __init__(self, sink):
        self.proc = subprocess.Popen(
            ["parec", "--device=%s.monitor" % sink, "--raw", "--format=float32le",
             "--channels=2", "--rate=%d" % RATE, "--latency-msec=10"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lock = threading.Lock()
        self.data = bytearray()  # guarded by lock
        self.t0 = None  # guarded by lock
        self.arrivals = []  # guarded by lock: (frames so far, arrival time) per chunk
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            now = time.monotonic()
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                frames = len(self.data) // 8
                self.arrivals.append((frames, now))
                start = now - frames / RATE
                if self.t0 is None or start < self.t0:
                    self.t0 = start

    def frames(self):
        with self.lock:
            return len(self.data) // 8

    def index_at(self, t):
        with self.lock:
            return int(round((t - self.t0) * RATE))

    def arrival_of(self, index):
        """When the frame at index had reached this process: an upper bound
        for the time the sink played it."""
        with self.lock:
            for frames, when in self.arrivals:
                if frames > index:
                    return when
        return None

    def samples(self, first, count):
        """Left and right channels of frames [first, first+count)."""
        with self.lock:
            raw = bytes(self.data[first * 8:(first + count) * 8])
        values = struct.unpack("<%df" % (len(raw) // 4), raw)
        return values[0::2], values[1::2]

    def wait_frames(self, n, timeout):
        end = time.monotonic() + timeout
        while self.frames() < n and time.monotonic() < end:
            time.sleep(0.05)
        return self.frames() >= n

    def save(self, path):
        """Writes what was recorded as a 16-bit WAV file, for a listener to judge."""
        import wave
        with self.lock:
            raw = bytes(self.data)
        values = struct.unpack("<%df" % (len(raw) // 4), raw)
        pcm = struct.pack("<%dh" % len(values),
                          *(int(max(-1.0, min(1.0, v)) * 32767) for v in values))
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm)
        log("recording", path)

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def rms(xs):
    return math.sqrt(sum(x * x for x in xs) / len(xs)) if xs else 0.0


def goertzel(xs, hz):
    """Amplitude of the hz component of xs."""
    k = 2.0 * math.cos(2.0 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in xs:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / len(xs)


BLOCK = RATE // 50  # 20 ms
LOUD = 0.05   # the tones play at 0.5 and 0.25: RMS 0.35 and 0.18 at full volume
QUIET = 0.003


def first_sound(rec, from_index, timeout):
    """Index of the first 20 ms block from from_index on that is loud."""
    end = time.monotonic() + timeout
    i = max(from_index, 0)
    while time.monotonic() < end:
        while i + BLOCK <= rec.frames():
            left, right = rec.samples(i, BLOCK)
            if rms(left) > LOUD and rms(right) > LOUD / 2:
                return i
            i += BLOCK
        time.sleep(0.05)
    return None


# --- the display and the window -------------------------------------------

# Xvfb's screen: width x height x depth.
SCREEN = "1024x768x24"


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN, "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        log("display", self.name)

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def run(self, *args, check_rc=True):
        out = subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=20)
        if check_rc and out.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Player:
    """The installed program, started in a namespace where the station's
    reserved host names resolve to this machine."""

    def __init__(self, prefix, display, hosts_file, env_extra, platform="xcb"):
        exe = os.path.join(prefix, "bin", "koriva-fm-player")
        env = display.env()
        env.update(env_extra)
        # A real window on the X display, or on the Wayland compositor that
        # WAYLAND_DISPLAY names.
        env["QT_QPA_PLATFORM"] = platform
        if platform != "xcb":
            env.pop("DISPLAY", None)
        self.display = display
        self.started = time.monotonic()
        # Not root: a user namespace of its own, in which the program's user
        # is root of its mount namespace and nothing else. unshare and sh
        # exec the program, so this process is the program itself.
        user_ns = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
        self.proc = subprocess.Popen(
            ["unshare", *user_ns, "--mount", "--propagation", "private", "--",
             "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts_file, exe],
            env=env)
        self.window = None

    def find_window(self, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise Failure("the program ended before its window showed (code %d)"
                              % self.proc.returncode)
            out = self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                   "^%s$" % WINDOW_NAME, check_rc=False).split()
            if out:
                self.window = out[0]
                log("window", self.window, "after %.2f s" % (time.monotonic() - self.started))
                return self.window
            time.sleep(0.1)
        raise Failure("no window named %r within %d s" % (WINDOW_NAME, timeout))

    def geometry(self):
        """(x, y, width, height) of the window from xwininfo."""
        info = {}
        for line in self.display.run("xwininfo", "-id", self.window).splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def menu_height(self):
        return self.geometry()[3] - PANEL_HEIGHT

    def click(self, button):
        x, y = BUTTONS[button]
        y += self.menu_height()
        # The click lands while xdotool runs: its start is the earliest it can be.
        t = time.monotonic()
        self.display.run("xdotool", "mousemove", "--window", self.window, str(x), str(y),
                         "click", "1")
        log("clicked", button, "at", (x, y))
        return t

    def screenshot(self, path):
        self.display.run("import", "-window", self.window, path)
        log("screenshot", path)

    def close_window(self):
        """Sends WM_DELETE_WINDOW, as the close box of a window manager does."""
        from Xlib import X, display as xdisplay, protocol
        d = xdisplay.Display(self.display.name)
        try:
            win = d.create_resource_object("window", int(self.window, 0))
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            check(delete in (win.get_wm_protocols() or []),
                  "the window takes WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=win, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            win.send_event(event, event_mask=X.NoEventMask)
            # A round trip before closing, as Xlib's XCloseDisplay does:
            # python-xlib's close() does not, and Xvfb drops a request that
            # is still unread when its connection goes (measured: up to 1 in
            # 6 sent events lost), so the close seemed to be ignored.
            d.sync()
        finally:
            d.close()
        return time.monotonic()

    def wait_exit(self, since, limit):
        try:
            rc = self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            state = [l.strip() for l in self.display.run("xwininfo", "-id", self.window, check_rc=False)
                     .splitlines() if "Map State" in l]
            self.dump_threads()
            # Tells a close request that never arrived from one that was
            # ignored: the run fails either way.
            self.close_window()
            try:
                rc = self.proc.wait(2)
                log("a second close ended the program, code %d" % rc)
            except subprocess.TimeoutExpired:
                log("a second close did not end the program either")
            self.proc.kill()
            self.proc.wait()
            raise Failure("the program did not end within %g s of the close (window: %s)"
                          % (limit, state or "gone"))
        log("the program ended %.2f s after the close, code %d" % (time.monotonic() - since, rc))
        return rc

    def dump_threads(self):
        """Where a program that hangs is stuck: every thread's stack, for the log."""
        if not shutil.which("gdb"):
            return
        out = subprocess.run(["gdb", "-batch", "-p", str(self.proc.pid), "-ex", "thread apply all bt"],
                             capture_output=True, text=True, timeout=60)
        print(out.stdout[-30000:], flush=True)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# --- the desktop's session bus, and the window as a screen reader reads it -

class SessionBus:
    """A session bus of the case's own (dbus-daemon), and the accessibility
    bus on it when asked."""

    def __init__(self, tmp, accessibility=False):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise Failure("dbus-daemon gave no address")
        self.a11y = None
        if accessibility:
            self.a11y = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                         env=self.env(), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            wait_for(lambda: "org.a11y.Bus" in self.names(), 10, "the accessibility bus is up")
        log("session bus", self.address)

    def env(self):
        env = dict(os.environ)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def names(self):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus",
                              "--method", "org.freedesktop.DBus.ListNames"],
                             env=self.env(), capture_output=True, text=True, timeout=10)
        return out.stdout

    def close(self):
        for proc in (self.a11y, self.proc):
            if proc is not None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()


def wait_for(cond, timeout, what, interval=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            log("ok:", what)
            return
        time.sleep(interval)
    raise Failure("not within %g s: %s" % (timeout, what))


def look(bus):
    """The program's accessible tree (atspi_look.py tree): one dict a node."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_look.py"), "tree", APP_NAME],
                         env=bus.env(), capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise Failure("atspi_look.py tree: %s" % out.stderr.strip())
    return json.loads(out.stdout)


def listen(bus, seconds, *until):
    """A screen reader that hears the window's name changes (atspi_look.py
    events), for seconds or until each of `until` was announced; returns
    once it listens."""
    events = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "atspi_look.py"), "events", APP_NAME,
                               str(seconds), *until],
                              env=bus.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(events.stdout.readline().strip() == "listening", "a screen reader listens")
    return events


def announced(events, timeout):
    """What the listener heard, in order, once it has ended."""
    out, _ = events.communicate(timeout=timeout)
    said = [json.loads(line)["name"] for line in out.splitlines() if line.startswith("{")]
    log("announced:", said)
    return said


# --- the cases -------------------------------------------------------------

# The program ends within 1 s of its window closing, in whatever state; the
# half second more is for a busy machine, and for the leak check that a
# sanitizer build makes before it ends. Anything longer is a close that hangs.
CLOSE_LIMIT = 1.5


def check_window(player):
    x, y, width, height = player.geometry()
    log("window geometry: %dx%d at %d,%d" % (width, height, x, y))
    check(width == CLIENT_WIDTH, "the client area is %d wide" % CLIENT_WIDTH)
    check(PANEL_HEIGHT + 10 <= height <= PANEL_HEIGHT + 40,
          "the client area is %d high plus a menu bar (%d)" % (PANEL_HEIGHT, height - PANEL_HEIGHT))


def quiet_blocks(rec, first, count):
    """Where the 20 ms blocks of frames [first, first+count) lack the tones'
    level on either channel, in seconds from first."""
    quiet = []
    for i in range(first, first + count - BLOCK + 1, BLOCK):
        left, right = rec.samples(i, BLOCK)
        if rms(left) < LOUD or rms(right) < LOUD / 2:
            quiet.append((i - first) / RATE)
    return quiet


def check_no_gap(rec, first, count, what):
    quiet = quiet_blocks(rec, first, count)
    if quiet:
        log("%s: %d quiet 20 ms blocks, at %s" % (what, len(quiet), ", ".join("%.2f s" % t for t in quiet[:20])))
    check(not quiet, "%s: no gap in %.1f s of playback" % (what, count / RATE))


def check_tones(rec, quality, first, count, windows=10):
    """The quality's tones in 100 ms windows spread over frames [first,
    first+count); the median of each stands for the whole."""
    lo, hi = TONES[quality]
    found = []
    for k in range(windows):
        left, right = rec.samples(first + k * (count // windows), RATE // 10)
        found.append((goertzel(left, lo), goertzel(left, hi), goertzel(right, lo), goertzel(right, hi)))
    l_lo, l_hi, r_lo, r_hi = (sorted(f[j] for f in found)[len(found) // 2] for j in range(4))
    log("%s: left %.0f Hz %.3f, %.0f Hz %.3f; right %.0f Hz %.3f, %.0f Hz %.3f"
        % (quality, lo, l_lo, hi, l_hi, lo, r_lo, hi, r_hi))
    check(l_lo > 0.2 and l_lo > 10 * l_hi, "%s: the left channel carries %.0f Hz" % (quality, lo))
    check(r_hi > 0.1 and r_hi > 10 * r_lo, "%s: the right channel carries %.0f Hz" % (quality, hi))


def check_playing(rec, quality, click_time, seconds):
    """Sound on both channels with the quality's tones, no gap for seconds."""
    start = first_sound(rec, rec.index_at(click_time), 20)
    check(start is not None, "%s: sound on the sink within 20 s of the click" % quality)
    log("%s: sound %.2f s after the click" % (quality, (start - rec.index_at(click_time)) / RATE))
    # Skip the first second: the start may ramp in.
    first = start + RATE
    count = int(seconds * RATE)
    check(rec.wait_frames(first + count, seconds + 10), "%s: %.0f s recorded" % (quality, seconds))
    check_no_gap(rec, first, count, quality)
    check_tones(rec, quality, first, count)


def check_stop(rec, click_time):
    at = rec.index_at(click_time)
    check(rec.wait_frames(at + 2 * RATE, 10), "two seconds recorded after Stop")
    # The clock errs early (the pipe only delays), so this is before the click.
    left, right = rec.samples(at - 3 * RATE // 10, RATE // 5)
    check(rms(left) > LOUD and rms(right) > LOUD / 2, "sound up to the Stop click")
    silent_from = None
    for i in range(at - BLOCK, at + 2 * RATE - BLOCK, BLOCK):
        left, right = rec.samples(i, BLOCK)
        if max(rms(left), rms(right)) < QUIET:
            if silent_from is None:
                silent_from = i
        else:
            silent_from = None
    check(silent_from is not None, "silence after Stop")
    # Judged by when the silence reached us, which can only be late.
    delay = rec.arrival_of(silent_from) - click_time
    log("silence reached the recorder %.3f s after the Stop click (%+.3f s by the sink's clock)"
        % (delay, (silent_from - at) / RATE))
    check(delay <= 0.5, "Stop silences the sound within 0.5 s")


def case_play(ctx, quality, seconds, stop_first, replay_before_close=False):
    close_while_playing = not stop_first
    player = ctx.start_player("play")
    ctx.wait_idle(player)
    check_window(player)
    if quality == "mp3":
        player.screenshot(ctx.artifact("idle.png"))
    t = player.click(quality)
    check_playing(ctx.rec, quality, t, seconds)
    check(ctx.station.seen(STATION_PATH), "the program asked the station host for its playlist")
    time.sleep(1.5)  # station name, bitrate and title are shown by now
    player.screenshot(ctx.artifact("playing.png" if quality == "mp3" else "playing-aac.png"))
    if stop_first:
        t = player.click("stop")
        check_stop(ctx.rec, t)
        player.screenshot(ctx.artifact("stopped.png"))
        if replay_before_close:
            t = player.click(quality)
            check_playing(ctx.rec, quality, t, 2)
            close_while_playing = True
    t = player.close_window()
    check(player.wait_exit(t, CLOSE_LIMIT) == 0, "exit code 0 after closing the window %s"
          % ("while playing" if close_while_playing else "after Stop"))


# What the stream box ends on once a quality plays: the status line's
# station name and the bitrate line, as the rig's mounts announce them.
STREAM_BOX = {"mp3": ("Koriva Test MP3", "Bitrate: 128"), "aac": ("Koriva Test AAC", "Bitrate: 64")}


def switch_to(ctx, player, quality):
    """Presses the PLAY button of `quality` while the other quality plays:
    the window's lines go through their notices to the new stream's station
    name and bitrate, and the sound goes on across the crossfade, from the
    old quality's tones to the new one's."""
    old = "aac" if quality == "mp3" else "mp3"
    station, bitrate = STREAM_BOX[quality]
    events = listen(ctx.bus, 20, station, bitrate)
    t = player.click(quality)
    said = announced(events, 40)
    # The new stream's header pass is over, so it plays, or is about to.
    shown = time.monotonic()
    log("%s: its station and bitrate announced %.2f s after the click" % (quality, shown - t))
    # An event names the label that changed, not its text, which is read
    # when the event arrives: the buffering notices follow each other within
    # milliseconds while the burst of the connect fills the buffer, and
    # are read as the station name that followed them.
    check("connecting..." in said, "%s: the status line says 'connecting...'" % quality)
    after = said[said.index("connecting..."):]
    check(station in after, "%s: then the station name %r" % (quality, station))
    check(bitrate in after, "%s: and the bitrate line %r" % (quality, bitrate))
    labels = [n["name"] for n in look(ctx.bus) if n["role"] == "label"]
    check(station in labels and bitrate in labels, "%s: the window shows %r and %r" % (quality, station, bitrate))
    check(not set(STREAM_BOX[old]) & set(labels), "%s: nothing of the %s stream is left on it" % (quality, old))

    # The listener hears the old stream up to the click and the new one
    # once the crossfade is over, and no silence between: from just before
    # the click to well after the queued sound of the new stream was heard.
    rec = ctx.rec
    first = rec.index_at(t) - RATE // 2
    end = rec.index_at(shown) + 3 * RATE
    check(rec.wait_frames(end, 10), "%s: recorded until 3 s after the switch" % quality)
    check_tones(rec, old, first, RATE // 2, windows=3)
    # Where the new tone first outweighs the old one on the left: the
    # crossfade, which the checked stretch must hold, with room after it.
    lo_old, lo_new = TONES[old][0], TONES[quality][0]
    crossed = None
    for i in range(first, end - BLOCK * 2, BLOCK):
        left, _ = rec.samples(i, BLOCK * 2)
        if goertzel(left, lo_new) > goertzel(left, lo_old):
            crossed = i
            break
    check(crossed is not None and crossed < end - RATE,
          "%s: the crossfade is heard within the checked stretch" % quality)
    log("%s: heard %.2f s after the click, %.2f s after the station was announced"
        % (quality, (crossed - rec.index_at(t)) / RATE, (crossed - rec.index_at(shown)) / RATE))
    check_no_gap(rec, first, end - first, "%s -> %s" % (old, quality))
    check_tones(rec, quality, end - RATE, RATE, windows=5)


def case_switch(ctx):
    ctx.open_session_bus()
    player = ctx.start_player("play")
    ctx.wait_idle(player)
    t = player.click("mp3")
    check_playing(ctx.rec, "mp3", t, 1)
    switch_to(ctx, player, "aac")
    player.screenshot(ctx.artifact("switched-aac.png"))
    switch_to(ctx, player, "mp3")
    t = player.close_window()
    check(player.wait_exit(t, CLOSE_LIMIT) == 0, "exit code 0 after closing the window while playing")


def case_close_idle(ctx):
    player = ctx.start_player("play")
    ctx.wait_idle(player)
    t = player.close_window()
    check(player.wait_exit(t, CLOSE_LIMIT) == 0, "exit code 0 after closing the idle window")


def case_close_connecting(ctx):
    player = ctx.start_player("hang")
    ctx.wait_idle(player)
    player.click("mp3")
    end = time.monotonic() + 10
    while not ctx.station.seen(STATION_PATH) and time.monotonic() < end:
        time.sleep(0.05)
    check(ctx.station.seen(STATION_PATH), "the program asks for the playlist, which never comes")
    time.sleep(0.5)
    player.screenshot(ctx.artifact("connecting.png"))
    check(player.proc.poll() is None, "the program still runs while connecting")
    t = player.close_window()
    check(player.wait_exit(t, CLOSE_LIMIT) == 0, "exit code 0 after closing the window while connecting")


CASES = {
    "mp3": lambda ctx: case_play(ctx, "mp3", 20, stop_first=True, replay_before_close=True),
    "aac": lambda ctx: case_play(ctx, "aac", 5, stop_first=False),
    # Closing right after "Stop" is sometimes ignored (the window stays up);
    # kept apart until that is fixed, see scripts/test.sh.
    "close-after-stop": lambda ctx: case_play(ctx, "mp3", 3, stop_first=True),
    # PLAY of the other quality while one plays, there and back.
    "switch": case_switch,
    "close-idle": case_close_idle,
    "close-connecting": case_close_connecting,
}


class Context:
    def __init__(self, args, rig):
        self.args = args
        self.rig = rig
        self.sink = os.environ.get("KORIVA_RIG_SINK", rig.get("KORIVA_RIG_SINK", "null"))
        self.tmp = tempfile.mkdtemp(prefix="koriva-e2e-")
        # A loopback address of this run's own, so nothing else on port 80 of
        # 127.0.0.1 is in the way.
        self.address = "127.%d.%d.%d" % (random.randint(64, 250), random.randint(1, 250),
                                         random.randint(1, 250))
        self.hosts = os.path.join(self.tmp, "hosts")
        with open(self.hosts, "w") as f:
            f.write("127.0.0.1 localhost\n%s %s %s\n" % (self.address, STREAM_HOST, WEB_HOST))
        os.chmod(self.tmp, 0o755)
        os.chmod(self.hosts, 0o644)
        self.display = None
        self.station = None
        self.rec = None
        self.bus = None
        self.players = []

    def artifact(self, name):
        os.makedirs(self.args.artifacts, exist_ok=True)
        return os.path.join(self.args.artifacts, name)

    def open_session_bus(self):
        """A session bus with the accessibility bus on it, for the program
        started next: its window can then be read as a screen reader does."""
        self.bus = SessionBus(self.tmp, accessibility=True)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def start_player(self, mode, platform="xcb"):
        self.station = Station(self.address, int(self.rig["KORIVA_RIG_ICECAST_PORT"]), mode)
        self.display = Display()
        self.rec = Recorder(self.sink)
        check(self.rec.wait_frames(RATE // 10, 10), "the sink's monitor records")
        env = {k: os.environ[k] for k in ("PULSE_SERVER", "PULSE_SINK", "XDG_RUNTIME_DIR",
                                          "LSAN_OPTIONS", "ASAN_OPTIONS",
                                          "UBSAN_OPTIONS") if k in os.environ}
        player = Player(self.args.prefix, self.display, self.hosts, env, platform)
        self.players.append(player)
        return player

    def wait_idle(self, player):
        player.find_window()
        check(self.station.seen("/download/update.txt"),
              "the update check asked %s for /download/update.txt" % WEB_HOST)
        time.sleep(0.5)  # let the first paint finish

    def close(self):
        for p in self.players:
            p.kill()
        for part in (self.rec, self.station, self.display, self.bus):
            if part is not None:
                try:
                    part.close()
                except Exception as e:  # cleanup must go on
                    log("cleanup:", e)
        shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--prefix", required=True, help="where the program is installed")
    parser.add_argument("--artifacts", required=True, help="folder for the screenshots")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    rig = load_env(os.environ.get("KORIVA_RIG_ENV", ""))
    ctx = Context(args, rig)
    try:
        CASES[args.case](ctx)
    except Failure as e:
        log("FAILED:", e)
        if ctx.rec is not None:
            ctx.rec.save(ctx.artifact("%s-failed-recording.wav" % args.case))
        return 1
    finally:
        ctx.close()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
