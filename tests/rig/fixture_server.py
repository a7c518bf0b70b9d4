#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixture HTTP server of the test rig: the answers Icecast can't give.

Started by rig.sh on 127.0.0.1:$KORIVA_RIG_FIXTURE_PORT (default 18001).
Standard library only. Every connection gets its own thread and raw socket,
so answers can be as broken as a test needs. Audio is relayed live from the
rig's Icecast (/mp3: 440 Hz left, 880 Hz right; /aac: 330 Hz left, 660 Hz
right), so what plays through a fixture route sounds like the mount it
came from. ICE below means http://127.0.0.1:<icecast port>.

Streams ("ICY head" = "ICY 200 OK" with icy-name, icy-br, icy-metaint:8192,
content-type; metadata blocks every 8192 audio bytes when the request asked
for them with "Icy-MetaData: 1", carrying StreamTitle='Fixture Title N';
with N counting up from 1 every 4 s of the connection, a zero-length block
in between):
  /icy/mp3          ICY head, icy-name "Koriva Fixture ICY", icy-br 128, MP3
  /icy/aac          ICY head, icy-name "Koriva Fixture ICY AAC", icy-br 64,
                    audio/aac (ADTS)
  /http-icy/mp3     "HTTP/1.0 200 OK" with mixed-case "Icy-Name: Koriva
                    Fixture HTTP", "Icy-Br: 128", "Icy-MetaInt: 8192"
  /http-icy/aac     the same for AAC ("Koriva Fixture HTTP AAC", 64)

Station playlist paths (the program's station table, host = this server):
  /app.php/shoutcast/public/playlist/download/29287.m3u   -> ICE/aac
  /app.php/shoutcast/public/playlist/download/29359.m3u   -> ICE/mp3
  /app.php/shoutcast/public/playlist/download/22469.m3u   -> ICE/mp3

Playlists:
  /pl/mp3.m3u        #EXTM3U naming ICE/mp3
  /pl/aac.m3u        #EXTM3U naming ICE/aac
  /pl/mp3.pls        PLS naming ICE/mp3
  /pl/icy.m3u        names this server's /icy/mp3
  /pl/relative.m3u   the relative entry "../icy/mp3" (resolves to /icy/mp3)
  /pl/self.m3u       names itself
  /pl/nest1.m3u      -> nest2 -> nest3 -> nest4 -> nest5 -> ICE/mp3
                     (/pl/nestK.m3u starts a chain of 6-K playlists: nest1 is
                     5 playlists deep, nest3 is 3)
  /pl/deep/N.m3u     N playlists deep (1-10): each names /pl/deep/N-1.m3u,
                     /pl/deep/1.m3u names ICE/mp3
  /pl/file.m3u       only file:///etc/passwd
  /pl/ftp-then-http.m3u  ftp:// entry, then ICE/mp3
  /pl/schemes.m3u    file:, ftp:, smb:, javascript:, data: entries, then ICE/mp3
  /pl/empty.m3u      empty body (audio/x-mpegurl)
  /pl/comments.m3u   only comments
  /pl/huge.m3u       10 MB of comment and junk lines, then ICE/mp3
  /pl/hls.m3u8       an HLS media playlist (application/vnd.apple.mpegurl)
  /pl/garbage.m3u    binary junk with a playlist content type
  /pl/dead/N.m3u     N entries on this server that answer 404 (0-10), then
                     /icy/mp3

Failures and hostile answers:
  /404                 HTTP 404
  /html                200 text/html page
  /redirect-loop       302 to itself
  /redirect/N          N redirects, then /icy/mp3 (/redirect/0 is the stream)
  /redirect-file       302 to file:///etc/passwd
  /redirect-ftp        302 to ftp://127.0.0.1/stream.mp3
  /hang                reads the request, never answers (until the client goes)
  /accept-only         never even reads the request
  /close-mid           ICY head + about 50 KB of MP3, then closes
  /stops-mid-frame     ICY head + MP3 cut in the middle of a frame, then closes
  /stall-after-head    ICY head, then silence (connection stays open)
  /trickle             ICY head, then one audio byte every 5 s
  /junk                random bytes as the status line, then closes
  /bigheader           a 1 MiB header line, then the stream
  /manyheaders         10,000 header lines, then the stream
  /nocolon             header lines without a colon among good ones, then the stream
  /lf-only             bare LF line ends, otherwise a valid ICY stream
                       (icy-name "Koriva Fixture LF")
  /closed-before-blank ICY status and one header, then closes
  /icy404              "ICY 404 Resource Not Found"
  /status2000          "HTTP/1.1 2000 OK", then audio
  /metaint/VALUE       ICY head with icy-metaint set to the raw text VALUE
                       (0, 1, -1, 4294967296, abc, ...); blocks are inserted
                       only when VALUE is a positive number below 2^31
  /twometaint          two icy-metaint headers (8192, then 16000); blocks at 8192
  /meta4080            every metadata block is 4080 bytes with no NUL
  /meta-nul            a NUL inside the StreamTitle text
  /meta-badutf8        StreamTitle with bytes that are not UTF-8 (Latin-1 e-acute, 0xff 0xfe)
  /meta-ctrl           StreamTitle with control characters and an escape sequence
  /meta-latin1         StreamTitle='Caf\xe9 Ol\xe9'; (Latin-1 only)
  /meta-every-block    a new title in every block
  /meta-markup         StreamTitle='<b>Bold</b> & <i>it</i>';
  /chunked-bad         Transfer-Encoding: chunked with a broken chunk size
  /clen0               200 audio/mpeg with Content-Length: 0
  /gzip                Content-Encoding: gzip over the MP3 stream
  /random10mb          10 MiB of random bytes as audio/mpeg
  /mp3-then-aac        ICY head for MP3; after about 3 s the bytes become AAC
  /burst/SECONDS       ICY head (no metadata), then SECONDS (1-30) of the /mp3
                       mount's tones as MP3 128k all at once, then closes
  /ogg/SECONDS         the same as Ogg Vorbis 128k (application/ogg)
  /slow-fill           ICY head (no metadata), then 10 s of the /mp3 mount's
                       tones as MP3 128k: 56,000 bytes (70 % of a 5 s buffer
                       at 128k) at once, 8,000 more at the bitrate (16,000
                       bytes/s; the decoder takes about that much before it
                       waits for play), the rest at 4,000 bytes/s, all in
                       200 byte pieces: a buffer filling from it holds each
                       percentage from about 70 on for 0.2 s

Dropped connections (for reconnecting):
  /drop/MODE/KEY       a live station: the /mp3 tones as one continuous MP3
                       128k, paced at its bitrate on a timeline that starts
                       with the first request for KEY (any word) and runs on
                       between connections (from 64 KB before that request
                       on); ICY head with metadata; each
                       connection is closed after DROP_PERIOD (3 s; the
                       query ?period=SECONDS, 0.05 to 10, sets another for
                       every connection but the first of KEY). MODE
                       "overlap": a connection starts 64 KB behind the live
                       point, as Icecast's burst does; "gap": it starts at the
                       live point itself, so what was sent in between is lost
                       and the first bytes are mid-frame
  /trickle-after/SECONDS  ICY head, SECONDS (1-30) of the /mp3 mount live, then
                       one audio byte every 5 s (every connection alike)
  /switch/KEY          a station that a test turns on and off through
                       /_control/switch: "on" (the start) relays /mp3 as
                       /icy/mp3 does (icy-name "Koriva Fixture Switch");
                       "off" answers 404 and "busy" 503 with Retry-After: 3,
                       and either one drops the connections of KEY at once
  /pause/KEY           a slow but live path: the first connection of KEY
                       relays /mp3 as /icy/mp3 does, sends nothing from its
                       2nd to its 3.5th second, then sends on what came
                       meanwhile; later connections of KEY relay without a
                       pause; /_control/switch?key=pause/KEY counts them
  /tone-titles         MP3 128k in 3 s pieces whose tone alternates between
                       440 Hz and 660 Hz (both channels), icy-metaint set to
                       one piece's length, so each metadata block stands
                       exactly where a piece starts; its StreamTitle names
                       the piece that follows: 'Tone 660 #1', 'Tone 440 #2', ...
                       (40 pieces, then the connection is held open)

What a client sends (each answer's request head is in /_control/requests):
  /probe/TOKEN/playlist.m3u  #EXTM3U naming /probe/TOKEN/redirect, a 302 to
                     /probe/TOKEN/stream, which is /icy/mp3; TOKEN (letters,
                     digits, '-') lets a test find its own requests in the log

Web host (update check, menu):
  /                     small HTML home page
  /setup                small HTML page
  /download/update.txt  answer chosen by GET /_control/update?case=NAME:
                        exact "Version 1.0" (default), exact_lf "Version 1.0\\n",
                        v11 "Version 1.1", lower "version 1.0", v101 "Version 1.0.1",
                        v09 "Version 0.9", html_b "<b>Version 2.0</b>",
                        empty (200, empty body), notfound (404),
                        redirect (302 to /download/update2.txt = "Version 1.1"),
                        hang (never answers), huge (10 MiB starting "Version 1.1"),
                        endless (a body that never ends, starting "Version 1.1")
  /download/update2.txt "Version 1.1"
  /download/setup_koriva_fm.zip  a tiny zip file

Control (not logged):
  /_control/update?case=NAME   200 "ok" (404 for an unknown case)
  /_control/requests           text/plain: every logged request's head (request
                               line and header lines as received), in order,
                               each followed by an empty line
  /_control/switch?key=KEY[&state=on|off|busy]
                               sets the state of /switch/KEY when given;
                               answers "STATE COUNT", COUNT being the requests
                               for /switch/KEY so far (kept apart from the log,
                               which other tests may clear)
  /_control/clear              forgets the log and sets the update case to exact
  /_control/health             200 "ok"
"""

import argparse
import os
import random
import re
import socket
import socketserver
import subprocess
import threading
import time
import urllib.parse
import zlib

ICECAST_PORT = 18000
FIXTURE_PORT = 18001
METAINT = 8192
TITLE_PERIOD = 4.0
MAX_REQUEST_HEAD = 64 * 1024
MAX_LOG_ENTRIES = 500

_log_lock = threading.Lock()
_request_log = []  # guarded by _log_lock: raw request heads, oldest first
_update_case = "exact"  # guarded by _log_lock

UPDATE_CASES = {
    "exact": b"Version 1.0",
    "exact_lf": b"Version 1.0\n",
    "v11": b"Version 1.1",
    "lower": b"version 1.0",
    "v101": b"Version 1.0.1",
    "v09": b"Version 0.9",
    "html_b": b"<b>Version 2.0</b>",
    "empty": b"",
    "notfound": None,
    "redirect": None,
    "hang": None,
    "huge": None,
    "endless": None,
}


class ClientGone(Exception):
    """The client closed its end; the handler just stops."""


# --- helpers for writing answers -------------------------------------------

def ice(path):
    return "http://127.0.0.1:%d%s" % (ICECAST_PORT, path)


def here(path):
    return "http://127.0.0.1:%d%s" % (FIXTURE_PORT, path)


def send(sock, data):
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError, socket.timeout, OSError):
        raise ClientGone()


def http_answer(sock, status, content_type, body, extra=()):
    head = ["HTTP/1.1 %s" % status, "Content-Type: %s" % content_type,
            "Content-Length: %d" % len(body), "Connection: close"]
    head.extend(extra)
    send(sock, ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)


def redirect(sock, location):
    http_answer(sock, "302 Found", "text/html",
                b"<html><body>moved</body></html>", ["Location: %s" % location])


def wait_for_client_to_go(sock, limit=600.0):
    """Holds the connection open without answering until the client leaves."""
    sock.settimeout(1.0)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if sock.recv(4096) == b"":
                return
        except socket.timeout:
            continue
        except OSError:
            return


def icy_head(name, br, content_type, metaint=METAINT, eol="\r\n", status="ICY 200 OK"):
    lines = [status,
             "icy-notice1:<BR>This stream requires a player<BR>",
             "icy-notice2:Koriva fixture server<BR>",
             "icy-name:%s" % name,
             "icy-genre:Test",
             "icy-url:%s" % here("/"),
             "content-type:%s" % content_type,
             "icy-pub:0"]
    if metaint is not None:
        lines.append("icy-metaint:%s" % metaint)
    lines.append("icy-br:%s" % br)
    return (eol.join(lines) + eol + eol).encode("latin-1")


def meta_block(text):
    """One ICY metadata block: length byte (units of 16), text padded with NULs."""
    if not text:
        return b"\x00"
    text = text[:255 * 16]
    units = (len(text) + 15) // 16
    return bytes([units]) + text + b"\x00" * (units * 16 - len(text))


# --- audio, relayed from Icecast -------------------------------------------

def relay(mount):
    """Yields the live audio bytes of an Icecast mount (no metadata)."""
    s = socket.create_connection(("127.0.0.1", ICECAST_PORT), timeout=10)
    try:
        s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: koriva-fixture\r\n\r\n"
                   % mount).encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = s.recv(4096)
            if not chunk:
                return
            buf += chunk
            if len(buf) > MAX_REQUEST_HEAD:
                return
        head, rest = buf.split(b"\r\n\r\n", 1)
        if b" 200 " not in head.split(b"\r\n", 1)[0] + b" ":
            return
        if rest:
            yield rest
        while True:
            chunk = s.recv(8192)
            if not chunk:
                return
            yield chunk
    finally:
        s.close()


class Titles:
    """StreamTitle texts: a new one every TITLE_PERIOD seconds."""

    def __init__(self, every_block=False):
        self.started = time.monotonic()
        self.every_block = every_block
        self.count = 0
        self.last = None

    def next_block(self):
        self.count += 1
        if self.every_block:
            n = self.count
        else:
            n = 1 + int((time.monotonic() - self.started) / TITLE_PERIOD)
        if n == self.last:
            return b"\x00"
        self.last = n
        return meta_block(("StreamTitle='Fixture Title %d';" % n).encode())


class MetaInserter:
    """Cuts the audio into metaint-byte stretches with a block after each."""

    def __init__(self, metaint, next_block):
        self.metaint = metaint
        self.left = metaint
        self.next_block = next_block

    def feed(self, data):
        if not self.metaint:
            return data
        out = []
        while data:
            take = min(self.left, len(data))
            out.append(data[:take])
            data = data[take:]
            self.left -= take
            if self.left == 0:
                out.append(self.next_block())
                self.left = self.metaint
        return b"".join(out)


def stream(sock, mount, metaint=None, next_block=None, limit=None):
    """Relays a mount to the client, with metadata when metaint is set."""
    inserter = MetaInserter(metaint, next_block or Titles().next_block)
    sent = 0
    for chunk in relay(mount):
        if limit is not None:
            chunk = chunk[:limit - sent]
        send(sock, inserter.feed(chunk))
        sent += len(chunk)
        if limit is not None and sent >= limit:
            return sent
    return sent


def wants_meta(req):
    return req.header("icy-metadata").strip() == "1"


# --- the request -----------------------------------------------------------

class Request:
    def __init__(self, raw):
        self.raw = raw
        text = raw.decode("latin-1")
        lines = re.split(r"\r?\n", text)
        parts = lines[0].split(" ")
        self.method = parts[0] if parts else ""
        target = parts[1] if len(parts) > 1 else "/"
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path or "/"
        self.query = urllib.parse.parse_qs(parsed.query)
        self.headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                self.headers[k.strip().lower()] = v.strip()

    def header(self, name):
        return self.headers.get(name.lower(), "")


def read_request(sock):
    sock.settimeout(15)
    buf = b""
    while True:
        for end in (b"\r\n\r\n", b"\n\n"):
            i = buf.find(end)
            if i >= 0:
                return buf[:i]
        if len(buf) > MAX_REQUEST_HEAD:
            return buf[:MAX_REQUEST_HEAD]
        try:
            chunk = sock.recv(4096)
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return buf or None
        buf += chunk


def log_request(raw):
    with _log_lock:
        _request_log.append(raw[:8192])
        del _request_log[:-MAX_LOG_ENTRIES]


# --- routes ----------------------------------------------------------------

M3U = "audio/x-mpegurl"
ROUTES = {}
PREFIX_ROUTES = []


def route(path, prefix=False):
    def register(fn):
        if prefix:
            PREFIX_ROUTES.append((path, fn))
        else:
            ROUTES[path] = fn
        return fn
    return register


def playlist(path, body, content_type=M3U):
    def answer(sock, req):
        http_answer(sock, "200 OK", content_type, body().encode("utf-8"))
    ROUTES[path] = answer


def m3u(*entries):
    return "#EXTM3U\n" + "".join("#EXTINF:-1,Koriva\n%s\n" % e for e in entries)


STATION = "/app.php/shoutcast/public/playlist/download/"
playlist(STATION + "29287.m3u", lambda: ice("/aac") + "\n")
playlist(STATION + "29359.m3u", lambda: ice("/mp3") + "\n")
playlist(STATION + "22469.m3u", lambda: ice("/mp3") + "\n")
playlist("/pl/mp3.m3u", lambda: m3u(ice("/mp3")))
playlist("/pl/aac.m3u", lambda: m3u(ice("/aac")))
playlist("/pl/icy.m3u", lambda: m3u(here("/icy/mp3")))
playlist("/pl/mp3.pls", lambda: "[playlist]\nNumberOfEntries=1\nFile1=%s\nTitle1=Koriva Test MP3\n"
         "Length1=-1\nVersion=2\n" % ice("/mp3"), "audio/x-scpls")
playlist("/pl/relative.m3u", lambda: m3u("../icy/mp3"))
playlist("/pl/self.m3u", lambda: m3u(here("/pl/self.m3u")))
for _k in range(1, 5):
    playlist("/pl/nest%d.m3u" % _k, lambda k=_k: m3u(here("/pl/nest%d.m3u" % (k + 1))))
playlist("/pl/nest5.m3u", lambda: m3u(ice("/mp3")))
playlist("/pl/file.m3u", lambda: m3u("file:///etc/passwd"))
playlist("/pl/ftp-then-http.m3u", lambda: m3u("ftp://127.0.0.1/stream.mp3", ice("/mp3")))
playlist("/pl/schemes.m3u", lambda: m3u("file:///etc/passwd", "ftp://127.0.0.1/a.mp3",
                                        "smb://127.0.0.1/share/a.mp3", "javascript:alert(1)",
                                        "data:audio/mpeg;base64,AAAA", ice("/mp3")))
playlist("/pl/empty.m3u", lambda: "")
playlist("/pl/comments.m3u", lambda: "#EXTM3U\n# nothing to play here\n#EXTINF:-1,none\n")
playlist("/pl/hls.m3u8", lambda: "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
         "#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:10.0,\nsegment1.ts\n#EXTINF:10.0,\nsegment2.ts\n",
         "application/vnd.apple.mpegurl")


@route("/pl/deep/", prefix=True)
def deep_playlist(sock, req):
    match = re.fullmatch(r"/pl/deep/([0-9]+)\.m3u", req.path)
    depth = int(match.group(1)) if match else 0
    if not 1 <= depth <= 10:
        return not_found(sock, req)
    entry = here("/pl/deep/%d.m3u" % (depth - 1)) if depth > 1 else ice("/mp3")
    http_answer(sock, "200 OK", M3U, m3u(entry).encode("utf-8"))


@route("/pl/dead/", prefix=True)
def dead_entries_playlist(sock, req):
    match = re.fullmatch(r"/pl/dead/([0-9]+)\.m3u", req.path)
    count = int(match.group(1)) if match else -1
    if not 0 <= count <= 10:
        return not_found(sock, req)
    dead = [here("/404?entry=%d" % k) for k in range(1, count + 1)]
    http_answer(sock, "200 OK", M3U, m3u(*dead, here("/icy/mp3")).encode("utf-8"))


@route("/pl/huge.m3u")
def huge_playlist(sock, req):
    line = b"# junk line of a playlist that goes on and on ............................\n"
    count = (10 * 1000 * 1000) // len(line)
    tail = (ice("/mp3") + "\n").encode()
    body_len = len(b"#EXTM3U\n") + count * len(line) + len(tail)
    send(sock, ("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                "Connection: close\r\n\r\n" % (M3U, body_len)).encode())
    send(sock, b"#EXTM3U\n")
    block = line * 1000
    for _ in range(count // 1000):
        send(sock, block)
    send(sock, line * (count % 1000))
    send(sock, tail)


@route("/pl/garbage.m3u")
def garbage_playlist(sock, req):
    http_answer(sock, "200 OK", M3U, os.urandom(4096))


def icy_stream(name, br, mount, content_type, status_style="icy"):
    def answer(sock, req):
        meta = wants_meta(req)
        if status_style == "icy":
            send(sock, icy_head(name, br, content_type, METAINT if meta else None))
        else:
            lines = ["HTTP/1.0 200 OK", "Content-Type: %s" % content_type,
                     "Icy-Name: %s" % name, "Icy-Br: %s" % br, "Icy-Genre: Test",
                     "Icy-Pub: 0", "Cache-Control: no-cache"]
            if meta:
                lines.append("Icy-MetaInt: %d" % METAINT)
            send(sock, ("\r\n".join(lines) + "\r\n\r\n").encode())
        stream(sock, mount, METAINT if meta else None)
    return answer


ROUTES["/icy/mp3"] = icy_stream("Koriva Fixture ICY", 128, "/mp3", "audio/mpeg")
ROUTES["/icy/aac"] = icy_stream("Koriva Fixture ICY AAC", 64, "/aac", "audio/aac")
ROUTES["/http-icy/mp3"] = icy_stream("Koriva Fixture HTTP", 128, "/mp3", "audio/mpeg", "http")
ROUTES["/http-icy/aac"] = icy_stream("Koriva Fixture HTTP AAC", 64, "/aac", "audio/aac", "http")


@route("/404")
def not_found(sock, req):
    http_answer(sock, "404 Not Found", "text/html", b"<html><body>Not Found</body></html>")


@route("/html")
def html_page(sock, req):
    http_answer(sock, "200 OK", "text/html; charset=utf-8",
                b"<!DOCTYPE html><html><head><title>Not a stream</title></head>"
                b"<body><h1>This is a web page</h1><p>No audio here.</p></body></html>\n")


@route("/redirect-loop")
def redirect_loop(sock, req):
    redirect(sock, "/redirect-loop")


@route("/redirect/", prefix=True)
def redirect_chain(sock, req):
    try:
        n = max(0, min(100, int(req.path[len("/redirect/"):])))
    except ValueError:
        return not_found(sock, req)
    if n == 0:
        return ROUTES["/icy/mp3"](sock, req)
    redirect(sock, "/redirect/%d" % (n - 1) if n > 1 else "/icy/mp3")


@route("/redirect-file")
def redirect_file(sock, req):
    redirect(sock, "file:///etc/passwd")


@route("/redirect-ftp")
def redirect_ftp(sock, req):
    redirect(sock, "ftp://127.0.0.1/stream.mp3")


@route("/hang")
def hang(sock, req):
    wait_for_client_to_go(sock)


@route("/close-mid")
def close_mid(sock, req):
    send(sock, icy_head("Koriva Fixture Short", 128, "audio/mpeg", None))
    stream(sock, "/mp3", limit=50 * 1024)


@route("/stops-mid-frame")
def stops_mid_frame(sock, req):
    send(sock, icy_head("Koriva Fixture Cut", 128, "audio/mpeg", None))
    data = b""
    for chunk in relay("/mp3"):
        data += chunk
        if len(data) >= 48 * 1024:
            break
    # Cut 100 bytes past the last frame start, well inside that frame.
    last = max(data.rfind(b"\xff\xfb"), data.rfind(b"\xff\xfa"))
    send(sock, data[:last + 100] if last > 0 else data[:-200])


@route("/stall-after-head")
def stall_after_head(sock, req):
    send(sock, icy_head("Koriva Fixture Stall", 128, "audio/mpeg", None))
    wait_for_client_to_go(sock)


@route("/trickle")
def trickle(sock, req):
    send(sock, icy_head("Koriva Fixture Trickle", 128, "audio/mpeg", None))
    source = relay("/mp3")
    data = next(source, b"\x00")
    for i in range(120):
        send(sock, data[i % len(data):i % len(data) + 1])
        time.sleep(5)


@route("/junk")
def junk(sock, req):
    noise = bytes(random.choice(range(1, 256)) for _ in range(512))
    send(sock, noise.replace(b"\n", b"\x01").replace(b"\r", b"\x02") + b"\r\n\r\n" + noise)


@route("/bigheader")
def big_header(sock, req):
    send(sock, b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nX-Big: " +
         b"a" * (1024 * 1024) + b"\r\nicy-name:Koriva Fixture Big\r\n\r\n")
    stream(sock, "/mp3")


@route("/manyheaders")
def many_headers(sock, req):
    lines = [b"HTTP/1.0 200 OK", b"Content-Type: audio/mpeg"]
    lines += [b"X-Header-%d: value %d" % (i, i) for i in range(10000)]
    lines.append(b"icy-name:Koriva Fixture Many")
    send(sock, b"\r\n".join(lines) + b"\r\n\r\n")
    stream(sock, "/mp3")


@route("/nocolon")
def no_colon(sock, req):
    send(sock, b"HTTP/1.0 200 OK\r\nContent-Type audio/mpeg\r\nthis line has no colon\r\n"
         b"Content-Type: audio/mpeg\r\nicy-name:Koriva Fixture NoColon\r\n"
         b"icy-br:128\r\n\r\n")
    stream(sock, "/mp3")


@route("/lf-only")
def lf_only(sock, req):
    meta = wants_meta(req)
    send(sock, icy_head("Koriva Fixture LF", 128, "audio/mpeg", METAINT if meta else None,
                        eol="\n"))
    stream(sock, "/mp3", METAINT if meta else None)


@route("/closed-before-blank")
def closed_before_blank(sock, req):
    send(sock, b"ICY 200 OK\r\nicy-name:Koriva Fixture Cut Head\r\n")


@route("/icy404")
def icy404(sock, req):
    send(sock, b"ICY 404 Resource Not Found\r\nicy-notice1:<BR>Not here<BR>\r\n\r\n")


@route("/status2000")
def status2000(sock, req):
    send(sock, b"HTTP/1.1 2000 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n")
    stream(sock, "/mp3", limit=256 * 1024)


@route("/metaint/", prefix=True)
def metaint_value(sock, req):
    raw = urllib.parse.unquote(req.path[len("/metaint/"):])
    send(sock, icy_head("Koriva Fixture Metaint", 128, "audio/mpeg", raw))
    interval = int(raw) if re.fullmatch(r"[0-9]+", raw) and 0 < int(raw) < 2 ** 31 else None
    stream(sock, "/mp3", interval)


@route("/twometaint")
def two_metaint(sock, req):
    head = icy_head("Koriva Fixture Two Metaint", 128, "audio/mpeg", METAINT)
    head = head[:-2] + b"icy-metaint:16000\r\n\r\n"
    send(sock, head)
    stream(sock, "/mp3", METAINT)


def meta_route(path, make_block, name):
    def answer(sock, req):
        send(sock, icy_head(name, 128, "audio/mpeg", METAINT))
        stream(sock, "/mp3", METAINT, make_block())
    ROUTES[path] = answer


def fixed_title(text):
    def make():
        sent = [False]

        def block():
            if sent[0]:
                return b"\x00"
            sent[0] = True
            return meta_block(text)
        return block
    return make


def title_4080():
    title = b"StreamTitle='"
    title += b"L" * (4080 - len(title) - 2) + b"';"
    return lambda: bytes([255]) + title


meta_route("/meta4080", title_4080, "Koriva Fixture Meta 4080")
meta_route("/meta-nul", fixed_title(b"StreamTitle='Before\x00After';StreamUrl='';"),
           "Koriva Fixture Meta NUL")
meta_route("/meta-badutf8", fixed_title(b"StreamTitle='Caf\xe9 \xff\xfe broken \xc3';"),
           "Koriva Fixture Meta Bad UTF-8")
meta_route("/meta-ctrl", fixed_title(b"StreamTitle='Ctrl\x01\x07\x1b[31mred\r\nnext\tline';"),
           "Koriva Fixture Meta Ctrl")
meta_route("/meta-latin1", fixed_title(b"StreamTitle='Caf\xe9 Ol\xe9';"),
           "Koriva Fixture Meta Latin-1")
meta_route("/meta-markup", fixed_title(b"StreamTitle='<b>Bold</b> & <i>it</i>';"),
           "Koriva Fixture Meta Markup")
meta_route("/meta-every-block", lambda: Titles(every_block=True).next_block,
           "Koriva Fixture Meta Every Block")


@route("/chunked-bad")
def chunked_bad(sock, req):
    send(sock, b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n"
         b"icy-name:Koriva Fixture Chunked\r\n\r\n")
    send(sock, b"10\r\n0123456789abcdef\r\nzzzz-not-a-size\r\n" + os.urandom(2048))


@route("/clen0")
def clen0(sock, req):
    send(sock, b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 0\r\n"
         b"icy-name:Koriva Fixture Empty\r\n\r\n")


@route("/gzip")
def gzip_stream(sock, req):
    send(sock, b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Encoding: gzip\r\n"
         b"icy-name:Koriva Fixture Gzip\r\nicy-br:128\r\n\r\n")
    packer = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    for chunk in relay("/mp3"):
        send(sock, packer.compress(chunk) + packer.flush(zlib.Z_SYNC_FLUSH))


@route("/random10mb")
def random10mb(sock, req):
    total = 10 * 1024 * 1024
    send(sock, ("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: %d\r\n"
                "icy-name:Koriva Fixture Noise\r\n\r\n" % total).encode())
    block = os.urandom(64 * 1024)
    for _ in range(total // len(block)):
        send(sock, block)


@route("/mp3-then-aac")
def mp3_then_aac(sock, req):
    send(sock, icy_head("Koriva Fixture Switch", 128, "audio/mpeg", None))
    stream(sock, "/mp3", limit=48 * 1024)
    stream(sock, "/aac")


_burst_lock = threading.Lock()
_burst_cache = {}


TONE_CODECS = {
    "mp3": ["-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"],
    "ogg": ["-c:a", "libvorbis", "-b:a", "128k", "-f", "ogg"],
}


def tone_mp3(seconds, codec="mp3"):
    """SECONDS of the /mp3 mount's tones at 128k (MP3, or Ogg Vorbis for
    CODEC "ogg"), made once by ffmpeg."""
    with _burst_lock:
        if (seconds, codec) not in _burst_cache:
            _burst_cache[(seconds, codec)] = subprocess.run(
                ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):sample_rate=44100"
                 ":channel_layout=stereo:duration=%d" % seconds]
                + TONE_CODECS[codec] + ["-"],
                capture_output=True, check=True, timeout=60).stdout
        return _burst_cache[(seconds, codec)]


DROP_PERIOD = 3.0
DROP_STATION_SECONDS = 240
DROP_REPLAY = 64 * 1024
_drop_lock = threading.Lock()
_drop_started = {}  # guarded by _drop_lock: KEY -> monotonic time of its first request


@route("/drop/", prefix=True)
def dropping_station(sock, req):
    parts = req.path[len("/drop/"):].split("/")
    if len(parts) != 2 or parts[0] not in ("overlap", "gap") or not parts[1]:
        http_answer(sock, "404 Not Found", "text/plain", b"no such station\n")
        return
    data = tone_mp3(DROP_STATION_SECONDS)
    rate = len(data) / DROP_STATION_SECONDS  # bytes per second
    with _drop_lock:
        # On the air for a while already: there is a past to replay at once.
        first = parts[1] not in _drop_started
        started = _drop_started.setdefault(parts[1], time.monotonic() - DROP_REPLAY / rate)
    live = int((time.monotonic() - started) * rate)
    pos = max(0, live - DROP_REPLAY) if parts[0] == "overlap" else live
    try:
        period = min(10.0, max(0.05, float((req.query.get("period") or [DROP_PERIOD])[0])))
    except ValueError:
        period = DROP_PERIOD
    if first:
        period = DROP_PERIOD  # long enough to be opened
    metaint = METAINT if wants_meta(req) else None
    send(sock, icy_head("Koriva Fixture Drop", 128, "audio/mpeg", metaint))
    inserter = MetaInserter(metaint, Titles().next_block)
    connected = time.monotonic()
    while time.monotonic() - connected < period and pos < len(data):
        live = min(len(data), int((time.monotonic() - started) * rate))
        if live > pos:
            send(sock, inserter.feed(data[pos:live]))
            pos = live
        time.sleep(0.02)


@route("/trickle-after/", prefix=True)
def trickle_after(sock, req):
    seconds = req.path[len("/trickle-after/"):]
    if not seconds.isdigit() or not 1 <= int(seconds) <= 30:
        http_answer(sock, "404 Not Found", "text/plain", b"no such trickle\n")
        return
    send(sock, icy_head("Koriva Fixture Trickle", 128, "audio/mpeg", None))
    source = relay("/mp3")
    end = time.monotonic() + int(seconds)
    last = b"\x00"
    for chunk in source:
        send(sock, chunk)
        last = chunk
        if time.monotonic() >= end:
            break
    source.close()
    for i in range(120):
        time.sleep(5)
        send(sock, last[i % len(last):i % len(last) + 1])


_switch_lock = threading.Lock()
_switches = {}  # guarded by _switch_lock: KEY -> {"state", "count", "generation"}


def switch_entry(key):
    """With _switch_lock held."""
    return _switches.setdefault(key, {"state": "on", "count": 0, "generation": 0})


@route("/switch/", prefix=True)
def switched_station(sock, req):
    key = req.path[len("/switch/"):]
    with _switch_lock:
        entry = switch_entry(key)
        entry["count"] += 1
        state, generation = entry["state"], entry["generation"]
    if state == "off":
        return not_found(sock, req)
    if state == "busy":
        return http_answer(sock, "503 Service Unavailable", "text/plain", b"busy\n", ["Retry-After: 3"])
    metaint = METAINT if wants_meta(req) else None
    send(sock, icy_head("Koriva Fixture Switch", 128, "audio/mpeg", metaint))
    inserter = MetaInserter(metaint, Titles().next_block)
    source = relay("/mp3")
    try:
        for chunk in source:
            with _switch_lock:
                if _switches[key]["generation"] != generation:
                    return
            send(sock, inserter.feed(chunk))
    finally:
        source.close()


def switch_control(sock, req):
    key = (req.query.get("key") or [""])[0]
    state = (req.query.get("state") or [""])[0]
    if not key or state not in ("", "on", "off", "busy"):
        return http_answer(sock, "404 Not Found", "text/plain", b"bad switch")
    with _switch_lock:
        entry = switch_entry(key)
        if state:
            entry["state"] = state
            if state != "on":
                entry["generation"] += 1
        body = ("%s %d" % (entry["state"], entry["count"])).encode()
    return http_answer(sock, "200 OK", "text/plain", body)


PAUSE_AFTER = 2.0
PAUSE_LENGTH = 1.5


@route("/pause/", prefix=True)
def pausing_station(sock, req):
    key = "pause/" + req.path[len("/pause/"):]
    with _switch_lock:
        entry = switch_entry(key)
        entry["count"] += 1
        first = entry["count"] == 1
    metaint = METAINT if wants_meta(req) else None
    send(sock, icy_head("Koriva Fixture Pause", 128, "audio/mpeg", metaint))
    inserter = MetaInserter(metaint, Titles().next_block)
    source = relay("/mp3")
    pause_at = time.monotonic() + PAUSE_AFTER
    try:
        for chunk in source:
            if first and time.monotonic() >= pause_at:
                first = False
                time.sleep(PAUSE_LENGTH)  # Icecast holds what comes meanwhile
            send(sock, inserter.feed(chunk))
    finally:
        source.close()


TONE_PIECE_SECONDS = 3
TONE_PIECES = 40
_tone_pieces = {}  # guarded by _burst_lock: Hz -> one piece


def tone_piece(hz):
    """TONE_PIECE_SECONDS of a sine on both channels, MP3 128k, with no tag
    or info frame: pieces of one length are byte for byte as long."""
    with _burst_lock:
        if hz not in _tone_pieces:
            _tone_pieces[hz] = subprocess.run(
                ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "aevalsrc=exprs=0.5*sin(2*PI*%d*t)|0.5*sin(2*PI*%d*t):sample_rate=44100"
                 ":channel_layout=stereo:duration=%d" % (hz, hz, TONE_PIECE_SECONDS),
                 "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                 "-f", "mp3", "-"],
                capture_output=True, check=True, timeout=60).stdout
        return _tone_pieces[hz]


@route("/tone-titles")
def tone_titles(sock, req):
    pieces = {440: tone_piece(440), 660: tone_piece(660)}
    length = len(pieces[440])
    if len(pieces[660]) != length:
        http_answer(sock, "500 Internal Server Error", "text/plain", b"pieces differ in length\n")
        return
    metaint = length if wants_meta(req) else None
    send(sock, icy_head("Koriva Fixture Tones", 128, "audio/mpeg", metaint))
    for n in range(TONE_PIECES):
        send(sock, pieces[440 if n % 2 == 0 else 660])
        if metaint:
            title = "StreamTitle='Tone %d #%d';" % (660 if n % 2 == 0 else 440, n + 1)
            send(sock, meta_block(title.encode()))
    wait_for_client_to_go(sock)


@route("/burst/", prefix=True)
def burst(sock, req):
    seconds = req.path[len("/burst/"):]
    if not seconds.isdigit() or not 1 <= int(seconds) <= 30:
        http_answer(sock, "404 Not Found", "text/plain", b"no such burst\n")
        return
    send(sock, icy_head("Koriva Fixture Burst", 128, "audio/mpeg", None) + tone_mp3(int(seconds)))


SLOW_FILL_AT_ONCE = 56000
SLOW_FILL_FAST_UNTIL = 64000
SLOW_FILL_PIECE = 200


@route("/slow-fill")
def slow_fill(sock, req):
    audio = tone_mp3(10)
    send(sock, icy_head("Koriva Fixture Slow Fill", 128, "audio/mpeg", None) + audio[:SLOW_FILL_AT_ONCE])
    # On a timeline, so that a late wake-up is made up at once and the pace
    # stays the same however the sends are delayed.
    due = time.monotonic()
    for offset in range(SLOW_FILL_AT_ONCE, len(audio), SLOW_FILL_PIECE):
        send(sock, audio[offset:offset + SLOW_FILL_PIECE])
        due += SLOW_FILL_PIECE / (16000.0 if offset < SLOW_FILL_FAST_UNTIL else 4000.0)
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    wait_for_client_to_go(sock)


@route("/ogg/", prefix=True)
def ogg_station(sock, req):
    seconds = req.path[len("/ogg/"):]
    if not seconds.isdigit() or not 1 <= int(seconds) <= 30:
        http_answer(sock, "404 Not Found", "text/plain", b"no such stream\n")
        return
    send(sock, icy_head("Koriva Fixture Vorbis", 128, "application/ogg", None) + tone_mp3(int(seconds), "ogg"))


@route("/probe/", prefix=True)
def probe(sock, req):
    match = re.fullmatch(r"/probe/([A-Za-z0-9-]{1,64})/(playlist\.m3u|redirect|stream)", req.path)
    if not match:
        return not_found(sock, req)
    token, step = match.groups()
    if step == "playlist.m3u":
        return http_answer(sock, "200 OK", M3U, m3u(here("/probe/%s/redirect" % token)).encode("utf-8"))
    if step == "redirect":
        return redirect(sock, "/probe/%s/stream" % token)
    return ROUTES["/icy/mp3"](sock, req)


# --- web host --------------------------------------------------------------

@route("/")
def home(sock, req):
    http_answer(sock, "200 OK", "text/html; charset=utf-8",
                b"<!DOCTYPE html><html><head><title>KORIVA FM</title></head>"
                b"<body><h1>KORIVA FM</h1><p>Test web host.</p></body></html>\n")


@route("/setup")
def setup_page(sock, req):
    http_answer(sock, "200 OK", "text/html; charset=utf-8",
                b"<!DOCTYPE html><html><head><title>KORIVA FM Setup</title></head>"
                b"<body><h1>Setup</h1><p>Download the installer.</p></body></html>\n")


@route("/download/setup_koriva_fm.zip")
def setup_zip(sock, req):
    # An empty zip archive: just the end-of-central-directory record.
    http_answer(sock, "200 OK", "application/zip", b"PK\x05\x06" + b"\x00" * 18)


@route("/download/update2.txt")
def update2(sock, req):
    http_answer(sock, "200 OK", "text/plain", b"Version 1.1")


@route("/download/update.txt")
def update(sock, req):
    with _log_lock:
        case = _update_case
    body = UPDATE_CASES.get(case)
    if body is not None:
        return http_answer(sock, "200 OK", "text/plain", body)
    if case == "notfound":
        return not_found(sock, req)
    if case == "redirect":
        return redirect(sock, "/download/update2.txt")
    if case == "hang":
        return wait_for_client_to_go(sock)
    if case == "huge":
        total = 10 * 1024 * 1024
        send(sock, ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                    "Connection: close\r\n\r\n" % total).encode())
        first = b"Version 1.1\n"
        send(sock, first)
        filler = (b"x" * 1023 + b"\n") * 64
        left = total - len(first)
        while left > 0:
            send(sock, filler[:left])
            left -= min(left, len(filler))
        return
    if case == "endless":
        send(sock, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
             b"Version 1.1\n")
        filler = b"x" * 1023 + b"\n"
        end = time.monotonic() + 600
        while time.monotonic() < end:
            send(sock, filler * 16)
        return


# --- control ---------------------------------------------------------------

def control(sock, req):
    global _update_case
    what = req.path[len("/_control/"):]
    if what == "update":
        case = (req.query.get("case") or [""])[0]
        if case not in UPDATE_CASES:
            return http_answer(sock, "404 Not Found", "text/plain", b"unknown case")
        with _log_lock:
            _update_case = case
        return http_answer(sock, "200 OK", "text/plain", b"ok")
    if what == "requests":
        with _log_lock:
            body = b"".join(entry + b"\r\n\r\n" for entry in _request_log)
        return http_answer(sock, "200 OK", "text/plain; charset=iso-8859-1", body)
    if what == "clear":
        with _log_lock:
            _request_log.clear()
            _update_case = "exact"
        return http_answer(sock, "200 OK", "text/plain", b"ok")
    if what == "health":
        return http_answer(sock, "200 OK", "text/plain", b"ok")
    if what == "switch":
        return switch_control(sock, req)
    return not_found(sock, req)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        try:
            # /accept-only can't be told from the request it never reads, so
            # it is chosen by peeking without consuming.
            try:
                sock.settimeout(15)
                peek = sock.recv(64, socket.MSG_PEEK)
            except OSError:
                return
            if peek.split(b" ")[1:2] == [b"/accept-only"]:
                log_request(peek)
                return wait_for_client_to_go(sock)
            raw = read_request(sock)
            if raw is None:
                return
            req = Request(raw)
            if req.path.startswith("/_control/"):
                return control(sock, req)
            log_request(raw)
            sock.settimeout(30)
            fn = ROUTES.get(req.path)
            if fn is None:
                for prefix, candidate in PREFIX_ROUTES:
                    if req.path.startswith(prefix):
                        fn = candidate
                        break
            (fn or not_found)(sock, req)
        except ClientGone:
            pass
        finally:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64


def main():
    global ICECAST_PORT, FIXTURE_PORT
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--port", type=int, default=FIXTURE_PORT)
    parser.add_argument("--icecast-port", type=int, default=ICECAST_PORT)
    args = parser.parse_args()
    FIXTURE_PORT = args.port
    ICECAST_PORT = args.icecast_port
    # The dropping stations' minutes of MP3 take ffmpeg 5 to 20 s to make:
    # made while the first tests run, the first listener does not wait for
    # them past its open's time-out.
    threading.Thread(target=tone_mp3, args=(DROP_STATION_SECONDS,), daemon=True).start()
    with Server(("127.0.0.1", FIXTURE_PORT), Handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
