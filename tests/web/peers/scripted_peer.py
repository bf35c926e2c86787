#!/usr/bin/python3
"""Scripted peers for what no real server sends, standard library only. One
connection is served on 127.0.0.1 (::1 for a mode ending "-v6") by the mode
named as the first argument; "PORT <n>" is printed once listening, and what
the client sent is printed as "GOT <hex>" where a test checks the exact bytes.

Modes:
  ws-huge         a correct WebSocket handshake, then a frame header announcing
                  64 MiB + 1 whose first payload bytes look like a text frame
                  "hi"; waits for the client to leave
  ws-200          "HTTP/1.1 200 OK" whose head holds "101" elsewhere
  ws-no-accept    101 without Sec-WebSocket-Accept
  ws-bad-accept   101 with a wrong Sec-WebSocket-Accept
  ws-no-upgrade   101 without "Upgrade: websocket"
  sse-silent      a 200 event-stream head and one event, then silence
  sse-chunked     a 200 event-stream head with "Transfer-Encoding: chunked":
                  events split over chunks (one size with an extension, one in
                  capitals), the last chunk and a trailer; prints "SENT", then
                  "CLOSED" once the client left (60 s at most)
  sse-chunked-bad the same head, one whole event, then a size line "zz"
  hello-v6        on ::1 rather than 127.0.0.1: sends "HELLO", waits for the
                  client to leave
  connect-ok      records the CONNECT head, answers 200 with the target's
                  first bytes "HELLO" in the same segment
  connect-403     answers "403" with " 200 " inside a header
  socks5-<t>      records the greeting (and the auth when offered, answered
                  01 01 if the last argument is "reject" else 01 00), replies
                  with a bound address of type t (1, 3 or 4) and "HELLO" in the
                  same segment
"""
import base64
import hashlib
import socket
import sys

MAGIC = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def got(data):
    print("GOT", data.hex(), flush=True)


def accept_of(head):
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
            return base64.b64encode(hashlib.sha1(key + MAGIC).digest())
    return b""


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def ws(conn, mode):
    head = read_head(conn)
    accept = accept_of(head)
    lines = {
        "ws-huge": [b"HTTP/1.1 101 Switching Protocols", b"Upgrade: websocket", b"Connection: Upgrade",
                    b"Sec-WebSocket-Accept: " + accept],
        "ws-200": [b"HTTP/1.1 200 OK", b"X-Note: 101 Switching Protocols", b"Upgrade: websocket",
                   b"Connection: Upgrade", b"Sec-WebSocket-Accept: " + accept],
        "ws-no-accept": [b"HTTP/1.1 101 Switching Protocols", b"Upgrade: websocket", b"Connection: Upgrade"],
        "ws-bad-accept": [b"HTTP/1.1 101 Switching Protocols", b"Upgrade: websocket", b"Connection: Upgrade",
                          b"Sec-WebSocket-Accept: " + base64.b64encode(b"0" * 20)],
        "ws-no-upgrade": [b"HTTP/1.1 101 Switching Protocols", b"Connection: Upgrade",
                          b"Sec-WebSocket-Accept: " + accept],
    }[mode]
    conn.sendall(b"\r\n".join(lines) + b"\r\n\r\n")
    if mode == "ws-huge":
        conn.sendall(bytes([0x82, 127]) + (64 * 1024 * 1024 + 1).to_bytes(8, "big") + b"\x81\x02hi")
        # the client refuses the frame without reading on, then closes
        drain(conn)
        print("CLOSED", flush=True)


def sse_silent(conn):
    read_head(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: first\n\n")
    drain(conn)


def sse_chunked(conn, mode):
    read_head(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n")
    if mode == "sse-chunked-bad":
        conn.sendall(b"d\r\ndata: whole\n\n\r\nzz\r\ndata: lost\n\n\r\n")
    else:
        pieces = [b"data: hel", b"lo\n\n", b"event: e\ndata: split", b" event\n", b"\n", b"data: end\n\n"]
        for i, piece in enumerate(pieces):
            size = b"%x" % len(piece)
            if i == 1:
                size += b";name=value"
            if i == 2:
                size = size.upper()
            # each chunk in its own segment, so the client meets the cuts
            conn.sendall(size + b"\r\n" + piece + b"\r\n")
        conn.sendall(b"0\r\nX-Trailer: t\r\n\r\n")
    print("SENT", flush=True)
    conn.settimeout(60)
    drain(conn)
    print("CLOSED", flush=True)


def connect(conn, mode):
    head = read_head(conn)
    got(head)
    if mode == "connect-ok":
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\nHELLO")
    else:
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nX-Note:  200 \r\nContent-Length: 0\r\n\r\n")
    drain(conn)


def socks5(conn, atyp, reject):
    greeting = read_exact(conn, 2)
    greeting += read_exact(conn, greeting[1])
    got(greeting)
    if 2 in greeting[2:]:
        conn.sendall(b"\x05\x02")
        auth = read_exact(conn, 2)
        auth += read_exact(conn, auth[1] + 1)
        auth += read_exact(conn, auth[-1])
        got(auth)
        conn.sendall(b"\x01\x01" if reject else b"\x01\x00")
        if reject:
            drain(conn)
            return
    else:
        conn.sendall(b"\x05\x00")
    request = read_exact(conn, 5)
    request += read_exact(conn, request[4] + 2)
    got(request)
    bound = {1: b"\x01\x7f\x00\x00\x01", 3: b"\x03\x09bound.box", 4: b"\x04" + bytes(15) + b"\x01"}[atyp]
    conn.sendall(b"\x05\x00\x00" + bound + b"\x1f\x90" + b"HELLO")
    drain(conn)


def main():
    mode = sys.argv[1]
    v6 = mode.endswith("-v6")
    listener = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("::1" if v6 else "127.0.0.1", 0))
    listener.listen(1)
    print("PORT", listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    with conn:
        if mode.startswith("ws-"):
            ws(conn, mode)
        elif mode == "sse-silent":
            sse_silent(conn)
        elif mode.startswith("sse-chunked"):
            sse_chunked(conn, mode)
        elif mode == "hello-v6":
            conn.sendall(b"HELLO")
            drain(conn)
        elif mode.startswith("connect-"):
            connect(conn, mode)
        elif mode.startswith("socks5-"):
            socks5(conn, int(mode[7:]), sys.argv[-1] == "reject")
    print("DONE", flush=True)


main()
