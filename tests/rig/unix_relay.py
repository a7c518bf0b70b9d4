#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Relays TCP connections through a Unix socket, one way of each pair.

A network namespace of its own has a loopback of its own: the rig's Icecast
and fixture server can't be reached from it by TCP. A Unix socket in the
file system can, from either side. Run one relay on each side:

  unix_relay.py listen-unix PATH PORT   host side: connections to PATH go to
                                        127.0.0.1:PORT
  unix_relay.py listen-tcp PORT PATH    namespace side: connections to
                                        127.0.0.1:PORT go to PATH

Each connection is relayed by its own relay connection, so the packets of one
can be dropped in the namespace while new ones go through. The relay prints
"ready" once it listens. Standard library only.
"""

import os
import socket
import sys
import threading


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay(client, connect):
    try:
        upstream = connect()
    except OSError:
        client.close()
        return
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()


def main():
    mode, where, to = sys.argv[1:4]
    if mode == "listen-unix":
        if os.path.exists(where):
            os.unlink(where)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(where)

        def connect():
            return socket.create_connection(("127.0.0.1", int(to)), timeout=None)
    elif mode == "listen-tcp":
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", int(where)))

        def connect():
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(to)
            return s
    else:
        sys.exit("unknown mode " + mode)
    server.listen(64)
    print("ready", flush=True)
    while True:
        client, _ = server.accept()
        relay(client, connect)


if __name__ == "__main__":
    main()
