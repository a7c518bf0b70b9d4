#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the fixture server answers as its routes promise.

Run by CTest with the rig running (KORIVA_RIG_ENV names its env file)."""

import os
import socket
import time
import unittest


def load_env():
    path = os.environ.get("KORIVA_RIG_ENV") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), ".state", "env")
    values = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                k, v = line.strip().split("=", 1)
                values[k] = v.strip("'\"")
    return values


ENV = load_env()
PORT = int(ENV["KORIVA_RIG_FIXTURE_PORT"])
ICECAST = int(ENV["KORIVA_RIG_ICECAST_PORT"])


class Conn:
    """A raw client: the fixture's answers are often not HTTP a library accepts."""

    def __init__(self, path, headers=(), timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
        lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % PORT] + list(headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buf = b""

    def read_head(self):
        while True:
            for end in (b"\r\n\r\n", b"\n\n"):
                i = self.buf.find(end)
                if i >= 0:
                    head, self.buf = self.buf[:i], self.buf[i + len(end):]
                    return head.decode("latin-1")
            chunk = self.sock.recv(65536)
            if not chunk:
                head, self.buf = self.buf, b""
                return head.decode("latin-1")
            self.buf += chunk

    def read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_all(self, limit=64 * 1024 * 1024):
        parts, size = [self.buf], len(self.buf)
        while size < limit:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                break
            parts.append(chunk)
            size += len(chunk)
        self.buf = b""
        return b"".join(parts)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def get(path, headers=()):
    with Conn(path, headers) as c:
        head = c.read_head()
        return head, c.read_all()


def headers_of(head):
    out = {}
    for line in head.splitlines()[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            out.setdefault(k.strip().lower(), []).append(v.strip())
    return out


class StationPlaylists(unittest.TestCase):
    def test_each_station_path_names_its_mount(self):
        for number, mount in (("29287", "/aac"), ("29359", "/mp3"), ("22469", "/mp3")):
            head, body = get("/app.php/shoutcast/public/playlist/download/%s.m3u" % number)
            self.assertTrue(head.startswith("HTTP/1.1 200"), head)
            self.assertEqual(body.decode().strip(), "http://127.0.0.1:%d%s" % (ICECAST, mount))


class IcyStreams(unittest.TestCase):
    def read_blocks(self, path, count):
        with Conn(path, ["Icy-MetaData: 1"]) as c:
            head = c.read_head()
            h = headers_of(head)
            interval = int(h["icy-metaint"][0])
            blocks = []
            for _ in range(count):
                audio = c.read_exact(interval)
                self.assertEqual(len(audio), interval)
                length = c.read_exact(1)[0] * 16
                blocks.append(c.read_exact(length))
            return head, h, blocks

    def test_icy_answer_carries_name_bitrate_and_titles(self):
        head, h, blocks = self.read_blocks("/icy/mp3", 3)
        self.assertTrue(head.startswith("ICY 200 OK\r\n"))
        self.assertEqual(h["icy-name"], ["Koriva Fixture ICY"])
        self.assertEqual(h["icy-br"], ["128"])
        self.assertEqual(h["content-type"], ["audio/mpeg"])
        self.assertEqual(blocks[0].rstrip(b"\0"), b"StreamTitle='Fixture Title 1';")
        self.assertEqual(blocks[1], b"")  # unchanged title: empty block

    def test_http_answer_uses_mixed_case_icy_headers(self):
        head, h, blocks = self.read_blocks("/http-icy/aac", 1)
        self.assertTrue(head.startswith("HTTP/1.0 200 OK\r\n"))
        self.assertIn("Icy-Name: Koriva Fixture HTTP AAC", head)
        self.assertEqual(h["content-type"], ["audio/aac"])
        self.assertIn(b"StreamTitle=", blocks[0])

    def test_no_metadata_unless_asked(self):
        with Conn("/icy/mp3") as c:
            h = headers_of(c.read_head())
            self.assertNotIn("icy-metaint", h)
            self.assertNotIn(b"StreamTitle", c.read_exact(20000))

    def test_hostile_metadata_blocks(self):
        _, _, blocks = self.read_blocks("/meta4080", 1)
        self.assertEqual(len(blocks[0]), 4080)
        self.assertNotIn(b"\0", blocks[0])
        _, _, blocks = self.read_blocks("/meta-nul", 1)
        self.assertIn(b"Before\0After", blocks[0])
        _, _, blocks = self.read_blocks("/meta-every-block", 2)
        self.assertNotEqual(blocks[0], blocks[1])


class Playlists(unittest.TestCase):
    def test_relative_self_and_refused_entries(self):
        self.assertIn(b"\n../icy/mp3\n", get("/pl/relative.m3u")[1])
        self.assertIn(b"/pl/self.m3u", get("/pl/self.m3u")[1])
        body = get("/pl/file.m3u")[1]
        self.assertIn(b"file:///etc/passwd", body)
        self.assertNotIn(b"http", body)
        pls = get("/pl/mp3.pls")
        self.assertIn("audio/x-scpls", pls[0])
        self.assertIn(b"File1=http://127.0.0.1:%d/mp3" % ICECAST, pls[1])

    def test_deep_playlists_count_down_to_the_mount(self):
        # Tests of the nesting limit trust that deep/N is exactly N playlists deep.
        for depth in (4, 3, 2):
            head, body = get("/pl/deep/%d.m3u" % depth)
            self.assertTrue(head.startswith("HTTP/1.1 200"), head)
            self.assertIn(b"\nhttp://127.0.0.1:%d/pl/deep/%d.m3u\n" % (PORT, depth - 1), body)
        self.assertIn(b"\nhttp://127.0.0.1:%d/mp3\n" % ICECAST, get("/pl/deep/1.m3u")[1])
        self.assertTrue(get("/pl/deep/0.m3u")[0].startswith("HTTP/1.1 404"))

    def test_dead_entries_come_before_the_good_one(self):
        # Tests of the entry limit trust that dead/N has exactly N dead entries first.
        for count in (4, 3, 0):
            head, body = get("/pl/dead/%d.m3u" % count)
            self.assertTrue(head.startswith("HTTP/1.1 200"), head)
            entries = [line for line in body.decode().splitlines() if line and not line.startswith("#")]
            self.assertEqual(entries[-1], "http://127.0.0.1:%d/icy/mp3" % PORT)
            self.assertEqual(len(set(entries[:-1])), count)
            for entry in entries[:-1]:
                self.assertTrue(get(entry[len("http://127.0.0.1:%d" % PORT):])[0].startswith("HTTP/1.1 404"))
        self.assertTrue(get("/pl/dead/11.m3u")[0].startswith("HTTP/1.1 404"))

    def test_huge_playlist_ends_with_an_entry(self):
        body = get("/pl/huge.m3u")[1]
        self.assertGreater(len(body), 10 * 1000 * 1000)
        self.assertTrue(body.endswith(b"http://127.0.0.1:%d/mp3\n" % ICECAST))


class Failures(unittest.TestCase):
    def test_status_lines(self):
        cases = {
            "/404": "HTTP/1.1 404",
            "/icy404": "ICY 404 Resource Not Found",
            "/status2000": "HTTP/1.1 2000 OK",
            "/redirect-loop": "HTTP/1.1 302",
            "/closed-before-blank": "ICY 200 OK",
        }
        for path, start in cases.items():
            with self.subTest(path=path), Conn(path) as c:
                self.assertTrue(c.read_head().startswith(start))

    def test_redirects(self):
        self.assertIn("Location: /redirect-loop", get("/redirect-loop")[0])
        self.assertIn("Location: /redirect/1", get("/redirect/2")[0])
        self.assertIn("Location: /icy/mp3", get("/redirect/1")[0])
        self.assertIn("Location: file:///etc/passwd", get("/redirect-file")[0])

    def test_hang_sends_nothing(self):
        with Conn("/hang", timeout=1.5) as c:
            with self.assertRaises(socket.timeout):
                c.sock.recv(1)

    def test_close_mid_ends_the_stream(self):
        head, body = get("/close-mid")
        self.assertTrue(head.startswith("ICY 200 OK"))
        self.assertEqual(len(body), 50 * 1024)

    def test_slow_fill_sends_its_first_bytes_at_once_then_slowly(self):
        with Conn("/slow-fill") as c:
            self.assertIn("icy-name:Koriva Fixture Slow Fill", c.read_head())
            self.assertEqual(len(c.read_exact(56000)), 56000)
            # 8,000 bytes at 16,000 bytes/s, then 4,000 bytes/s.
            start = time.monotonic()
            c.read_exact(12000)
            self.assertGreater(time.monotonic() - start, 1.2)

    def test_lf_only_head(self):
        with Conn("/lf-only") as c:
            head = c.read_head()
            self.assertNotIn("\r", head)
            self.assertIn("icy-name:Koriva Fixture LF", head)

    def test_metaint_raw_values(self):
        for value in ("0", "-1", "4294967296", "abc"):
            with self.subTest(value=value), Conn("/metaint/" + value) as c:
                self.assertEqual(headers_of(c.read_head())["icy-metaint"], [value])


class UpdateFile(unittest.TestCase):
    def tearDown(self):
        get("/_control/update?case=exact")

    def test_cases(self):
        cases = {"exact": b"Version 1.0", "exact_lf": b"Version 1.0\n", "v11": b"Version 1.1",
                 "lower": b"version 1.0", "html_b": b"<b>Version 2.0</b>", "empty": b""}
        for case, body in cases.items():
            with self.subTest(case=case):
                self.assertEqual(get("/_control/update?case=" + case)[1], b"ok")
                head, got = get("/download/update.txt")
                self.assertTrue(head.startswith("HTTP/1.1 200"))
                self.assertEqual(got, body)
        get("/_control/update?case=notfound")
        self.assertTrue(get("/download/update.txt")[0].startswith("HTTP/1.1 404"))
        get("/_control/update?case=redirect")
        self.assertIn("Location: /download/update2.txt", get("/download/update.txt")[0])
        get("/_control/update?case=endless")
        with Conn("/download/update.txt") as c:
            c.read_head()
            self.assertTrue(c.read_exact(2 * 1024 * 1024).startswith(b"Version 1.1\n"))

    def test_request_log_shows_what_the_client_sent(self):
        marker = "X-Fixture-Check: %f" % time.time()
        get("/download/update.txt", [marker])
        log = get("/_control/requests")[1].decode("latin-1")
        self.assertIn("GET /download/update.txt HTTP/1.1\r\n", log)
        self.assertIn(marker, log)
        self.assertNotIn("/_control/", log)


if __name__ == "__main__":
    unittest.main(verbosity=1)
