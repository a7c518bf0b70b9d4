#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Carries TCP connections across a network namespace's border through a Unix
socket, which both sides of the border can reach.

  unix_relay.py unix-to-tcp SOCKET HOST PORT   listen on SOCKET, connect to HOST:PORT
  unix_relay.py tcp-to-unix HOST PORT SOCKET   listen on HOST:PORT, connect to SOCKET

Each side copies with back-pressure, so a slow reader slows the writer down
as a real line does, instead of piling bytes up here.
"""
import asyncio
import sys


async def pipe(reader, writer):
    try:
        while data := await reader.read(16384):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def serve(open_far):
    async def handle(reader, writer):
        try:
            far_reader, far_writer = await open_far()
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, far_writer), pipe(far_reader, writer))

    return handle


async def main(argv):
    mode = argv[1]
    if mode == "unix-to-tcp":
        sock, host, port = argv[2], argv[3], int(argv[4])
        handle = await serve(lambda: asyncio.open_connection(host, port))
        server = await asyncio.start_unix_server(handle, path=sock)
    elif mode == "tcp-to-unix":
        host, port, sock = argv[2], int(argv[3]), argv[4]
        handle = await serve(lambda: asyncio.open_unix_connection(sock))
        server = await asyncio.start_server(handle, host, port)
    else:
        sys.exit("unknown mode " + mode)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv))
