#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An encoder that is ready before it goes on the air, for bench/drop.sh.

It starts ffmpeg at once (the rig's /mp3 tones at a phase of their own,
MP3 128k, paced in real time, to a pipe) and throws its output away until it reads a line "EPOCH"
on stdin (seconds since the epoch, as a decimal). At that moment it opens
Icecast's source connection for MOUNT (a PUT, as the rig's feeds speak it)
and from the next MP3 frame on sends what ffmpeg makes, live, for as long as
it runs. So a mount can be given back at a chosen instant, without ffmpeg's
start-up and the encoder's first frames in the outage; it is the connection
that comes late, as when a station's encoder comes back.

    gated_source.py PORT MOUNT < control

The source password comes from KORIVA_RIG_SOURCE_PASSWORD. On stdout:
"ready EPOCH" once ffmpeg's first bytes arrived, "connected EPOCH STATUS"
once Icecast answered the source connection, "sending EPOCH" at the first
byte sent. SIGTERM ends the source connection and ffmpeg.
"""

import base64
import os
import signal
import socket
import subprocess
import sys
import threading
import time

# The rig's /mp3 tones, but not in the rig's phase: two encoders of one
# pure tone started alike make byte for byte the same frames (the tone and
# the frame grid meet again every 6.4 s), so a listener could take the new
# encoder's bytes for a replay of the old one's, and its join would not be
# the one a restarted station gives.
TONES = ("aevalsrc=exprs=0.5*sin(2*PI*440*t+1)|0.25*sin(2*PI*880*t+2)"
         ":sample_rate=44100:channel_layout=stereo")


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def frame_start(data):
    """Offset of the first MPEG-1 layer III 128k/44.1 kHz frame header, or -1."""
    i = data.find(b"\xff\xfb")
    while i != -1:
        if i + 2 < len(data) and data[i + 2] in (0x90, 0x92):
            return i
        i = data.find(b"\xff\xfb", i + 1)
    return -1


def main():
    port, mount = int(sys.argv[1]), sys.argv[2].lstrip("/")
    password = os.environ["KORIVA_RIG_SOURCE_PASSWORD"]
    encoder = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f", "lavfi", "-i", TONES,
         "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-f", "mp3", "pipe:1"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)

    def end(*_):
        encoder.terminate()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)

    lock = threading.Lock()
    state = {"sock": None, "sending": False}  # guarded by lock; main writes sock, the pump reads it

    def pump():
        first = True
        pending = b""
        while True:
            chunk = encoder.stdout.read1(4096)
            if not chunk:
                os._exit(1)
            if first:
                first = False
                say("ready %.6f" % time.time())
            with lock:
                sock = state["sock"]
                if sock is None:
                    continue
                if not state["sending"]:
                    pending += chunk
                    at = frame_start(pending)
                    if at == -1:
                        pending = pending[-2:]
                        continue
                    chunk = pending[at:]
                    state["sending"] = True
                    say("sending %.6f" % time.time())
            try:
                sock.sendall(chunk)
            except OSError:
                os._exit(1)

    threading.Thread(target=pump, daemon=True).start()

    line = sys.stdin.readline()
    if not line.strip():
        end()
    wait = float(line) - time.time()
    if wait > 0:
        time.sleep(wait)
    sock = socket.create_connection(("127.0.0.1", port))
    auth = base64.b64encode(("source:" + password).encode()).decode()
    sock.sendall((
        "PUT /%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Basic %s\r\n"
        "Content-Type: audio/mpeg\r\nIce-Name: Koriva Test MP3\r\nIce-Bitrate: 128\r\n"
        "Ice-Public: 0\r\nIce-Description: Koriva test rig\r\nUser-Agent: koriva-bench-gate\r\n\r\n"
        % (mount, port, auth)).encode())
    sock.settimeout(5)
    status = sock.recv(256).split(b"\r\n", 1)[0].decode("latin-1")
    sock.settimeout(None)
    say("connected %.6f %s" % (time.time(), status))
    if " 200" not in status:
        end()
    with lock:
        state["sock"] = sock
    encoder.wait()


if __name__ == "__main__":
    main()
