#!/usr/bin/python3
"""A WebSocket echo server on 127.0.0.1 built on Debian's python3-websockets
(which refuses unmasked client frames): every message comes back as it came,
text as text and binary as binary; a client of path "/fragments" first gets
one text message sent as three fragments. Prints "PORT <n>" once listening.
Arguments: [cert key] to serve TLS."""
import asyncio
import ssl
import sys

import websockets


async def echo(ws):
    if ws.path == "/fragments":
        # one text message in fragments: "a ", then continuations "b ", "c"
        # and the empty final one
        await ws.send(["a ", "b ", "c"])
    async for message in ws:
        await ws.send(message)


async def main():
    ctx = None
    if len(sys.argv) == 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=ctx, ping_interval=None,
                                max_size=8 * 1024 * 1024) as server:
        port = server.sockets[0].getsockname()[1]
        print("PORT", port, flush=True)
        await asyncio.Future()


asyncio.run(main())
