#!/usr/bin/env python3
"""Hostile clients against an HTTP server on 127.0.0.1, beside real ones.

Each scenario runs for a bounded time against one address only (loopback),
opens a bounded number of connections, and prints one line of counts:

  evict RATE SECONDS [tls]   20 kept-alive clients ask every 2 s on their own
                             connections while RATE new silent connections a
                             second arrive; one new client a second asks once.
                             Counts the kept-alive requests answered, lost
                             (written into a connection the server had
                             closed) and refused (503), and the new clients'.
  onebyte N SECONDS [tls]    N peers send the single byte "G" and reconnect
                             when closed; a real client asks every 0.5 s.
  keptbyte N SECONDS [tls]   20 kept-alive clients ask every 2 s on their own
                             connections while N peers from 50 loopback
                             addresses send one byte (TLS: of a record) and
                             reconnect when closed; one new client a second
                             asks once. Counted as in evict.
  flood N SECONDS            N peers send a refused head, then flood bytes,
                             and reconnect when closed; a real client asks.
  upload N RATE SECONDS      N uploads send RATE bytes a second of a 1 MiB
                             body; a real client asks every second.
  unread N SECONDS [tls|plain [PATH [DEPTH [EVERY]]]]
                             N peers with a 2 KB receive buffer ask for /big
                             (an answer of megabytes; or PATH, DEPTH times
                             pipelined) and never read, asking
                             again on a new connection once the server has
                             visibly ended the last (a reset); 20 kept-alive
                             clients ask every 2 s, and 60 new clients ask
                             once each, spread over the run (or one every
                             EVERY s). Counted as in
                             evict, and how long the server held each ask.
  late RATE HELD SECONDS     RATE new silent connections a second, the
                             newest HELD kept open, while new clients send
                             their head 0, 20, 100 or 300 ms after their
                             connect (in turn, four a second): answered of
                             tried, per delay.
  pause PATH PAUSE [tls]     one client asks for PATH (an answer of megabytes),
                             takes half of it, pauses PAUSE s and takes the
                             rest: whole, or where and when it was cut.
  window PATH RCVBUF RATE SECONDS [tls]
                             one client with a receive buffer of RCVBUF
                             bytes (0: the system's) asks for PATH and
                             takes RATE bytes a second for SECONDS s: still
                             open at the end, or where and when it was cut.
  uppause PAUSE METHOD PATH [tls]
                             one client sends a 1 MiB body with METHOD to
                             PATH, pausing PAUSE s at its middle: the status.
  busy N PATH SECONDS METHOD UPPATH [tls]
                             N kept-alive clients ask PATH as fast as they
                             are answered, beside 10 readers of /huge that
                             take 1 MB and pause 3 s in turn, 10 readers
                             through a 4 KiB window at 2 KiB/s, and 5
                             uploads of 1 MiB (METHOD to UPPATH) pausing 2 s
                             at their middle, again and again: the answers,
                             and how many of each honest kind were cut.
  trickleup N EVERY SECONDS METHOD PATH SIZE
                             N uploads of SIZE bytes send a byte every EVERY s;
                             a real client asks every 0.25 s: what it got,
                             and how many uploads the server ended.
  park N PATH SECONDS        N peers with a 2 KB receive buffer ask for PATH
                             and never read, for SECONDS s: how many the
                             server ended.
  churn N [tls]              N connections, 64 at a time, ending every way
                             in turn (whole, at once, mid head, reset mid
                             a parked answer, closed unread, mid a gathered
                             body, reset mid a large body, pipelined).
  silent N SECONDS CMD...    N peers connect and send nothing, reconnecting
                             when closed; CMD (a real client, say curl) is
                             run again and again, each with its own limit.

A real client's try counts as answered (2xx), refused (503), failed (any
other end) or timed out (REAL_TIMEOUT s without an answer).
"""
import collections
import os
import resource
import select
import selectors
import socket
import ssl
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"
REAL_TIMEOUT = 5.0


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def connect(port, tls=False, timeout=REAL_TIMEOUT):
    s = socket.create_connection((HOST, port), timeout=timeout)
    if tls:
        s = tls_context().wrap_socket(s, server_hostname="localhost")
    return s


def read_reply(s):
    """One HTTP/1.1 reply with a Content-Length: its status, or None when the
    connection ended before a whole reply (lost), or raises socket.timeout."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, BrokenPipeError, ssl.SSLError, OSError) as e:
            if isinstance(e, socket.timeout):
                raise
            return None
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v.strip())
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return status


def real_try(port, tls, counts, lock, path="/real", delay=0.0):
    """One request on a new connection, its head sent `delay` s after the
    connect, counted in counts."""
    t0 = time.monotonic()
    try:
        s = connect(port, tls)
        time.sleep(delay)
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        st = read_reply(s)
        s.close()
        key = "ok" if st and 200 <= st < 300 else "503" if st == 503 else "failed"
    except socket.timeout:
        key = "timeout"
    except OSError:
        key = "failed"
    with lock:
        counts[key] = counts.get(key, 0) + 1
        if key == "ok":
            counts["worst"] = max(counts.get("worst", 0.0), time.monotonic() - t0)


def real_loop(port, tls, seconds, every, counts, lock, stop):
    end = time.monotonic() + seconds
    threads = []
    while time.monotonic() < end and not stop.is_set():
        t = threading.Thread(target=real_try, args=(port, tls, counts, lock))
        t.start()
        threads.append(t)
        time.sleep(every)
    for t in threads:
        t.join()


def fmt(name, counts):
    keys = ["ok", "503", "lost", "failed", "timeout"]
    parts = [f"{k} {counts.get(k, 0)}" for k in keys]
    if "worst" in counts:
        parts.append(f"worst {counts['worst']:.2f} s")
    return f"{name}: " + ", ".join(parts)


def kept_client(port, tls, seconds, i, kept, lock):
    """One of 20 kept-alive clients: asks every 2 s on its connection, opening
    a new one only when the server closed it (lost) or refused it (503)."""
    s = None
    end = time.monotonic() + seconds
    time.sleep(i * 2.0 / 20)
    while time.monotonic() < end:
        try:
            if s is None:
                s = connect(port, tls)
            s.sendall(b"GET /k HTTP/1.1\r\nHost: t\r\n\r\n")
            st = read_reply(s)
            key = "ok" if st and 200 <= st < 300 else "503" if st == 503 else "lost"
            if st is None or st == 503:
                s.close()
                s = None
        except socket.timeout:
            key = "timeout"
            s.close()
            s = None
        except OSError:
            key = "lost"
            if s:
                s.close()
            s = None
        with lock:
            kept[key] = kept.get(key, 0) + 1
        time.sleep(2.0)
    if s:
        s.close()


def kept_beside(name, port, tls, seconds, flood, flood_after, every=1.0):
    """20 kept-alive clients, and one new client every `every` s, beside
    `flood` (a thread, started flood_after s after the kept-alive clients):
    prints what each kind of client got."""
    stop = threading.Event()
    lock = threading.Lock()
    kept = {}
    fresh = {}
    threads = [threading.Thread(target=kept_client, args=(port, tls, seconds, i, kept, lock)) for i in range(20)]
    for t in threads:
        t.start()
    time.sleep(flood_after)
    flood.start()
    time.sleep(1.0)
    real_loop(port, tls, seconds - flood_after - 2, every, fresh, lock, stop)
    for t in threads:
        t.join()
    flood.join()
    print(fmt(f"{name} kept-alive", kept))
    print(fmt(f"{name} new clients", fresh))


def scenario_evict(port, rate, seconds, tls):
    def silent_flood():
        held = []
        end = time.monotonic() + seconds
        n = 0
        t0 = time.monotonic()
        while time.monotonic() < end:
            due = int((time.monotonic() - t0) * rate)
            while n < due:
                try:
                    c = socket.socket()
                    c.setblocking(False)
                    c.connect_ex((HOST, port))
                    held.append(c)
                except OSError:
                    pass
                n += 1
            # let go of the ones the server closed (a byte of end of stream)
            if len(held) > 8000:
                for c in held[:1000]:
                    c.close()
                held = held[1000:]
            time.sleep(0.005)
        for c in held:
            c.close()
        return n

    kept_beside(f"evict {rate}/s {'tls' if tls else 'plain'}", port, tls, seconds,
                threading.Thread(target=silent_flood), 0.0)


def holders(port, n, seconds, first, follow, tls=False, sources=None):
    """n peers that send `first` (then `follow` over and over when set) and
    reconnect when the server closes them, until seconds pass; from the
    loopback addresses `sources` in turn when given."""
    sel = selectors.DefaultSelector()
    end = time.monotonic() + seconds
    conns = {}
    opened = [0]

    def open_one():
        src = None
        if sources:
            src = (sources[opened[0] % len(sources)], 0)
        opened[0] += 1
        try:
            c = socket.create_connection((HOST, port), timeout=2, source_address=src)
            c.setblocking(False)
            c.send(first)
            conns[c.fileno()] = c
            sel.register(c, selectors.EVENT_READ | (selectors.EVENT_WRITE if follow else 0))
        except OSError:
            pass

    for _ in range(n):
        open_one()
    reconnects = 0
    while time.monotonic() < end:
        for key, ev in sel.select(timeout=0.05):
            c = key.fileobj
            gone = False
            if ev & selectors.EVENT_READ:
                try:
                    while True:
                        d = c.recv(65536)
                        if not d:
                            gone = True
                            break
                except BlockingIOError:
                    pass
                except OSError:
                    gone = True
            if not gone and ev & selectors.EVENT_WRITE:
                try:
                    c.send(follow)
                except BlockingIOError:
                    pass
                except OSError:
                    gone = True
            if gone:
                sel.unregister(c)
                conns.pop(c.fileno(), None)
                c.close()
                reconnects += 1
                open_one()
        while len(conns) < n and time.monotonic() < end:
            open_one()
    for c in list(conns.values()):
        c.close()
    return reconnects


def scenario_holders(name, port, n, seconds, first, follow, tls, every):
    stop = threading.Event()
    lock = threading.Lock()
    counts = {}
    t = threading.Thread(target=holders, args=(port, n, seconds, first, follow))
    t.start()
    time.sleep(2.0)
    real_loop(port, tls, seconds - 3, every, counts, lock, stop)
    t.join()
    print(fmt(name, counts))


def scenario_keptbyte(port, n, seconds, tls):
    # the kept-alive clients are answered and idle before the peers come
    sources = [f"127.0.0.{k}" for k in range(2, 52)]
    flood = threading.Thread(target=holders, args=(port, n, seconds - 2.5, b"\x16" if tls else b"G", None, tls,
                                                   sources))
    kept_beside(f"keptbyte {n} {'tls' if tls else 'plain'}", port, tls, seconds, flood, 2.5)


def scenario_upload(port, n, rate, seconds):
    lock = threading.Lock()
    counts = {}
    stop = threading.Event()
    ends = {}

    def upload(i):
        t0 = time.monotonic()
        try:
            s = connect(port, False, timeout=seconds + 70)
            s.sendall(b"POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n")
            s.setblocking(False)
            piece = max(1, rate // 10)
            while not stop.is_set():
                try:
                    s.send(b"u" * piece)
                except BlockingIOError:
                    pass
                try:
                    if s.recv(4096) is not None:
                        break
                except BlockingIOError:
                    pass
                time.sleep(0.1)
            s.close()
        except OSError:
            pass
        with lock:
            ends[i] = time.monotonic() - t0

    threads = [threading.Thread(target=upload, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    time.sleep(2.0)
    real_loop(port, False, seconds, 1.0, counts, lock, stop)
    stop.set()
    for t in threads:
        t.join()
    held = sorted(ends.values())
    print(fmt(f"upload {n} x {rate} B/s", counts) +
          (f"; uploads ended after {held[0]:.1f} to {held[-1]:.1f} s" if held else ""))


def unread_peer(port, end, tls, held, lock, path="/big", depth=1):
    """A peer that asks for /big with a 2 KB receive buffer and never reads
    a byte of it, until `end`. It asks again on a new connection once it
    sees the server end its last one, which only a reset shows (an end of
    stream waits behind the unread answer): the time from each ask to that
    is appended to held."""
    while time.monotonic() < end:
        try:
            raw = socket.socket()
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            raw.settimeout(REAL_TIMEOUT)
            raw.connect((HOST, port))
            s = tls_context().wrap_socket(raw, server_hostname="localhost") if tls else raw
            s.sendall((b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n\r\n") * depth)
        except OSError:
            time.sleep(0.05)
            continue
        t0 = time.monotonic()
        poller = select.poll()
        poller.register(s.fileno(), select.POLLERR | select.POLLHUP)
        while time.monotonic() < end:
            if poller.poll(100):
                with lock:
                    held.append(time.monotonic() - t0)
                break
        s.close()


def unread_peers(port, n, seconds, tls, held, lock, path, depth):
    """n unread peers, each on a thread of its own (a TLS one's handshake
    waits for the server without holding the others back)."""
    end = time.monotonic() + seconds
    threads = [threading.Thread(target=unread_peer, args=(port, end, tls, held, lock, path, depth))
               for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def scenario_unread(port, n, seconds, tls, path="/big", depth=1, every=None):
    held = []
    lock = threading.Lock()
    flood = threading.Thread(target=unread_peers, args=(port, n, seconds - 2.5, tls, held, lock, path, depth))
    name = f"unread {n} {'tls' if tls else 'plain'} {path} x{depth}"
    kept_beside(name, port, tls, seconds, flood, 2.5, every if every else (seconds - 5.5) / 60)
    held.sort()
    if held:
        print(f"{name} asks ended by the server: {len(held)}, held {held[len(held) // 2]:.1f} s "
              f"(median) to {held[-1]:.1f} s")
    else:
        print(f"{name} asks ended by the server: 0")


def scenario_late(port, rate, held, seconds):
    """RATE silent connects a second, the newest HELD open, beside new
    clients whose head comes 0, 20, 100 or 300 ms after their connect."""
    delays = [0.0, 0.02, 0.1, 0.3]
    counts = {d: {} for d in delays}
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def flood():
        conns = collections.deque()
        t0 = time.monotonic()
        n = 0
        while time.monotonic() < end:
            due = int((time.monotonic() - t0) * rate)
            while n < due:
                c = socket.socket()
                c.setblocking(False)
                c.connect_ex((HOST, port))
                conns.append(c)
                if len(conns) > held:
                    conns.popleft().close()
                n += 1
            time.sleep(0.002)
        for c in conns:
            c.close()

    f = threading.Thread(target=flood)
    f.start()
    time.sleep(2.0)
    tries = []
    k = 0
    while time.monotonic() < end - REAL_TIMEOUT:
        d = delays[k % len(delays)]
        t = threading.Thread(target=real_try, args=(port, False, counts[d], lock, "/real", d))
        t.start()
        tries.append(t)
        k += 1
        time.sleep(0.25)
    for t in tries:
        t.join()
    f.join()
    for d in delays:
        c = counts[d]
        tried = sum(c.get(k, 0) for k in ("ok", "503", "failed", "timeout"))
        print(f"late {rate}/s held {held}, head {int(d * 1000)} ms late: {c.get('ok', 0)} of {tried} answered "
              f"(503 {c.get('503', 0)}, failed {c.get('failed', 0)}, timeout {c.get('timeout', 0)})")


def scenario_silent(port, n, seconds, cmd):
    counts = {}
    t = threading.Thread(target=holders, args=(port, n, seconds, b"", None))
    t.start()
    time.sleep(1.0)
    end = time.monotonic() + seconds - 2
    while time.monotonic() < end:
        t0 = time.monotonic()
        try:
            r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=seconds)
            key = "ok" if r.returncode == 0 else "timeout" if r.returncode == 28 else "failed"
        except subprocess.TimeoutExpired:
            key = "timeout"
        counts[key] = counts.get(key, 0) + 1
        if key == "ok":
            counts["worst"] = max(counts.get("worst", 0.0), time.monotonic() - t0)
    t.join()
    print(fmt(f"silent {n}", counts))


def read_head(s, data=b""):
    """Reads until a whole reply head: (status, content length, body bytes
    already read), or None when the connection ends first."""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v.strip())
    return int(head.split(b" ", 2)[1]), length, len(rest)


def scenario_pause(port, path, pause, tls):
    """Takes half of PATH's answer, pauses, takes the rest."""
    t0 = time.monotonic()
    got = 0
    try:
        s = connect(port, tls, timeout=pause + 30)
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        h = read_head(s)
        if h is None:
            print(f"pause {pause:g} s {'tls' if tls else 'plain'}: no answer")
            return
        status, length, got = h
        paused = False
        while got < length:
            if not paused and got >= length // 2:
                paused = True
                time.sleep(pause)
            chunk = s.recv(65536)
            if not chunk:
                break
            got += len(chunk)
        s.close()
        end = "whole" if got >= length else "cut"
    except OSError as e:
        end = f"cut ({type(e).__name__})"
    print(f"pause {pause:g} s {'tls' if tls else 'plain'}: {end}, {got / 1e6:.1f} of {length / 1e6:.1f} MB "
          f"after {time.monotonic() - t0:.1f} s")


def scenario_window(port, path, rcvbuf, rate, seconds, tls):
    """Takes RATE bytes a second through a receive buffer of RCVBUF."""
    t0 = time.monotonic()
    got = 0
    end = "open"
    try:
        raw = socket.socket()
        if rcvbuf:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        raw.settimeout(REAL_TIMEOUT)
        raw.connect((HOST, port))
        s = tls_context().wrap_socket(raw, server_hostname="localhost") if tls else raw
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        s.settimeout(seconds + 30)
        step = 0.1
        piece = max(1, int(rate * step))
        while time.monotonic() - t0 < seconds:
            chunk = s.recv(piece)
            if not chunk:
                end = "cut"
                break
            got += len(chunk)
            wait = t0 + got / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        s.close()
    except OSError as e:
        end = f"cut ({type(e).__name__})"
    print(f"window {rcvbuf} B, {rate} B/s {'tls' if tls else 'plain'}: {end} after "
          f"{time.monotonic() - t0:.1f} s, {got / 1e6:.2f} MB taken")


def scenario_uppause(port, pause, method, path, tls):
    """A 1 MiB body paused at its middle."""
    body = b"u" * (1 << 20)
    t0 = time.monotonic()
    try:
        s = connect(port, tls, timeout=pause + 30)
        s.sendall(method.encode() + b" " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                  b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body[:len(body) // 2])
        time.sleep(pause)
        s.sendall(body[len(body) // 2:])
        st = read_reply(s)
        s.close()
        what = str(st) if st else "no answer"
    except OSError as e:
        what = f"failed ({type(e).__name__})"
    print(f"upload paused {pause:g} s {'tls' if tls else 'plain'}: {what} after {time.monotonic() - t0:.1f} s")


def busy_kept(port, tls, path, end, counts, lock):
    """A kept-alive client asking PATH as fast as it is answered; the
    longest an answer took is counted as worst."""
    s = None
    while time.monotonic() < end:
        try:
            if s is None:
                s = connect(port, tls)
            t0 = time.monotonic()
            s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n\r\n")
            st = read_reply(s)
            took = time.monotonic() - t0
            key = "ok" if st and 200 <= st < 300 else "503" if st == 503 else "lost"
            if key == "ok":
                with lock:
                    counts["worst"] = max(counts.get("worst", 0.0), took)
            if st is None or st == 503:
                s.close()
                s = None
        except socket.timeout:
            key = "timeout"
            if s:
                s.close()
            s = None
        except OSError:
            key = "lost"
            if s:
                s.close()
            s = None
        with lock:
            counts[key] = counts.get(key, 0) + 1
    if s:
        s.close()


def busy_pauser(port, tls, end, cuts, lock):
    """Takes /huge 1 MB at a time with 3 s pauses until end (a new
    connection when one is done); a connection ended early is a cut."""
    while time.monotonic() < end:
        phase = "connect"
        try:
            s = connect(port, tls, timeout=10)
            s.sendall(b"GET /huge HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            phase = "head"
            h = read_head(s)
            phase = "body"
            if h is None:
                raise ConnectionResetError()
            _, length, got = h
            mark = got
            while got < length and time.monotonic() < end:
                chunk = s.recv(65536)
                if not chunk:
                    raise ConnectionResetError()
                got += len(chunk)
                if got - mark >= 1000000:
                    mark = got
                    time.sleep(3.0)
            s.close()
        except OSError as e:
            if time.monotonic() < end:
                with lock:
                    cuts["pause"] = cuts.get("pause", 0) + 1
                    why = "pause " + type(e).__name__ + " in " + phase
                    cuts[why] = cuts.get(why, 0) + 1
            time.sleep(0.5)


def busy_window(port, tls, end, cuts, lock):
    """Takes /huge at 2 KiB/s through a 4 KiB receive buffer until end."""
    while time.monotonic() < end:
        t0 = time.monotonic()
        got = 0
        phase = "connect"
        try:
            raw = socket.socket()
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            raw.settimeout(10)
            raw.connect((HOST, port))
            s = tls_context().wrap_socket(raw, server_hostname="localhost") if tls else raw
            s.sendall(b"GET /huge HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            phase = "answer"
            while time.monotonic() < end:
                chunk = s.recv(205)
                if not chunk:
                    raise ConnectionResetError()
                got += len(chunk)
                wait = t0 + got / 2048 - time.monotonic()
                if wait > 0:
                    time.sleep(min(wait, max(0.0, end - time.monotonic())))
            s.close()
        except OSError as e:
            if time.monotonic() < end:
                with lock:
                    cuts["window"] = cuts.get("window", 0) + 1
                    why = "window " + type(e).__name__ + (" at byte 0" if got == 0 else " in " + phase)
                    cuts[why] = cuts.get(why, 0) + 1
            time.sleep(0.5)


def busy_upload(port, tls, method, path, end, cuts, lock):
    """1 MiB bodies with a 2 s pause at their middle, one after another."""
    body = b"u" * (1 << 20)
    while time.monotonic() < end:
        try:
            s = connect(port, tls, timeout=10)
            s.sendall(method.encode() + b" " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                      b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body[:len(body) // 2])
            time.sleep(2.0)
            s.sendall(body[len(body) // 2:])
            st = read_reply(s)
            s.close()
            key = "up ok" if st and 200 <= st < 300 else f"up {st}"
        except OSError:
            key = "up failed"
        with lock:
            cuts[key] = cuts.get(key, 0) + 1


def scenario_busy(port, n, path, seconds, method, uppath, tls):
    lock = threading.Lock()
    counts, cuts = {}, {}
    end = time.monotonic() + seconds
    threads = [threading.Thread(target=busy_kept, args=(port, tls, path, end, counts, lock)) for _ in range(n)]
    threads += [threading.Thread(target=busy_pauser, args=(port, tls, end, cuts, lock)) for _ in range(10)]
    threads += [threading.Thread(target=busy_window, args=(port, tls, end, cuts, lock)) for _ in range(10)]
    threads += [threading.Thread(target=busy_upload, args=(port, tls, method, uppath, end, cuts, lock))
                for _ in range(5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(fmt(f"busy {n} {path} {'tls' if tls else 'plain'} kept-alive", counts) +
          f" ({counts.get('ok', 0) / seconds:.0f}/s); cut: pausing readers {cuts.get('pause', 0)}, "
          f"window readers {cuts.get('window', 0)} (" +
          ", ".join(f"{k} {v}" for k, v in sorted(cuts.items()) if k.startswith(("pause ", "window "))) +
          "); uploads: " +
          ", ".join(f"{k[3:]} {v}" for k, v in sorted(cuts.items()) if k.startswith("up ")))


def scenario_trickleup(port, n, every, seconds, method, path, size):
    lock = threading.Lock()
    counts = {}
    stop = threading.Event()
    ended = []

    def upload():
        try:
            s = connect(port, False, timeout=seconds + 30)
            s.sendall(method.encode() + b" " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n"
                      b"Content-Length: " + str(size).encode() + b"\r\n\r\n")
            s.setblocking(False)
            while not stop.is_set():
                try:
                    s.send(b"u")
                except BlockingIOError:
                    pass
                try:
                    if s.recv(4096) is not None:
                        with lock:
                            ended.append(1)
                        break
                except BlockingIOError:
                    pass
                stop.wait(every)
            s.close()
        except OSError:
            with lock:
                ended.append(1)

    threads = [threading.Thread(target=upload) for _ in range(n)]
    for t in threads:
        t.start()
    time.sleep(2.0)
    real_loop(port, False, seconds, 0.25, counts, lock, stop)
    stop.set()
    for t in threads:
        t.join()
    print(fmt(f"trickleup {n} x 1 B / {every:g} s of {size} B", counts) + f"; uploads ended by the server: {len(ended)}")


def scenario_park(port, n, path, seconds):
    """N peers with a 2 KB receive buffer ask for PATH and never read, held
    SECONDS s: how many the server ended meanwhile."""
    socks = []
    for _ in range(n):
        try:
            raw = socket.socket()
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            raw.settimeout(REAL_TIMEOUT)
            raw.connect((HOST, port))
            raw.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n\r\n")
            socks.append(raw)
        except OSError:
            pass
    time.sleep(seconds)
    ended = 0
    for raw in socks:
        p = select.poll()
        p.register(raw.fileno(), select.POLLERR | select.POLLHUP)
        if p.poll(0):
            ended += 1
        raw.close()
    print(f"park {n} {path}: connected {len(socks)}, ended by the server {ended}")


def churn_one(port, tls, way):
    """One connection ended one way: 0 read whole, 1 closed at once, 2 half
    a head then closed, 3 a large answer reset after a few bytes (its rest
    parked), 4 a large answer never read then closed, 5 half a small body
    then closed (its body gathered), 6 half a large body then reset, 7 two
    large answers pipelined then reset, 8 a large answer read a little,
    paused, then reset."""
    import struct
    try:
        raw = socket.socket()
        # a small receive buffer: the answers outgrow what the sockets hold
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(10)
        raw.connect((HOST, port))
        s = tls_context().wrap_socket(raw, server_hostname="localhost") if tls else raw
        if way == 0:
            s.sendall(b"GET /k HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            while s.recv(65536):
                pass
        elif way == 2:
            s.sendall(b"GET /k HTTP/1.1\r\nHo")
        elif way in (3, 4, 7, 8):
            s.sendall(b"GET /big HTTP/1.1\r\nHost: t\r\n\r\n" * (2 if way == 7 else 1))
            if way in (3, 8):
                s.recv(4096)
            if way == 8:
                time.sleep(0.2)
                s.recv(65536)
        elif way == 5:
            s.sendall(b"POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 30000\r\n\r\n" + b"u" * 15000)
        elif way == 6:
            s.sendall(b"POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n" + b"u" * 300000)
        if way in (3, 6, 7, 8):
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        return True
    except OSError:
        return False


def scenario_churn(port, n, tls):
    """n connections, 64 at a time, ending every way in turn."""
    lock = threading.Lock()
    done = {"ok": 0, "failed": 0}
    failed = collections.Counter()
    nxt = [0]

    def worker():
        while True:
            with lock:
                i = nxt[0]
                nxt[0] += 1
            if i >= n:
                return
            ok = churn_one(port, tls, i % 9)
            with lock:
                done["ok" if ok else "failed"] += 1
                if not ok:
                    failed[i % 9] += 1

    threads = [threading.Thread(target=worker) for _ in range(64)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"churn {n} {'tls' if tls else 'plain'}: ended {done['ok']}, failed to connect or send {done['failed']} "
          f"(by way: {dict(sorted(failed.items()))})")


def main():
    raise_nofile()
    port = int(os.environ.get("PORT", "0"))
    if not port or len(sys.argv) < 2:
        print(__doc__)
        return 2
    what, args = sys.argv[1], sys.argv[2:]
    if what == "evict":
        scenario_evict(port, int(args[0]), float(args[1]), len(args) > 2 and args[2] == "tls")
    elif what == "onebyte":
        tls = len(args) > 2 and args[2] == "tls"
        scenario_holders(f"onebyte {args[0]}", port, int(args[0]), float(args[1]), b"\x16" if tls else b"G", None,
                         tls, 0.5)
    elif what == "keptbyte":
        scenario_keptbyte(port, int(args[0]), float(args[1]), len(args) > 2 and args[2] == "tls")
    elif what == "flood":
        scenario_holders(f"flood {args[0]}", port, int(args[0]), float(args[1]), b"BREW / HTTP/1.1\r\n\r\n",
                         b"x" * 4096, False, 0.5)
    elif what == "upload":
        scenario_upload(port, int(args[0]), int(args[1]), float(args[2]))
    elif what == "unread":
        scenario_unread(port, int(args[0]), float(args[1]), len(args) > 2 and args[2] == "tls",
                        args[3] if len(args) > 3 else "/big", int(args[4]) if len(args) > 4 else 1,
                        float(args[5]) if len(args) > 5 else None)
    elif what == "late":
        scenario_late(port, int(args[0]), int(args[1]), float(args[2]))
    elif what == "pause":
        scenario_pause(port, args[0], float(args[1]), len(args) > 2 and args[2] == "tls")
    elif what == "window":
        scenario_window(port, args[0], int(args[1]), int(args[2]), float(args[3]), len(args) > 4 and args[4] == "tls")
    elif what == "uppause":
        scenario_uppause(port, float(args[0]), args[1], args[2], len(args) > 3 and args[3] == "tls")
    elif what == "busy":
        scenario_busy(port, int(args[0]), args[1], float(args[2]), args[3], args[4], len(args) > 5 and args[5] == "tls")
    elif what == "trickleup":
        scenario_trickleup(port, int(args[0]), float(args[1]), float(args[2]), args[3], args[4], int(args[5]))
    elif what == "park":
        scenario_park(port, int(args[0]), args[1], float(args[2]))
    elif what == "churn":
        scenario_churn(port, int(args[0]), len(args) > 1 and args[1] == "tls")
    elif what == "silent":
        scenario_silent(port, int(args[0]), float(args[1]), args[2:])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
