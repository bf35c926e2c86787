#!/usr/bin/env python3
"""Connections that say hello and wait, as a flood of them would.

usage: hello_flood.py PORT COUNT SPREAD FIRST_ADDRESS HELLO_HEX
                      [--again] [--every SECONDS REQUEST_HEX]

Opens COUNT connections to 127.0.0.1:PORT, the i-th from the loopback
address FIRST_ADDRESS + i % SPREAD, and sends each the framed hello given in
hex. Then it holds them, reading and dropping whatever the server sends,
and every 20 ms prints "ended N": how many the server has ended (or
refused) so far. With --again, each one ended is opened again (with its
hello) at the next round, so the flood goes on as long as the script runs;
with --every, each connection held sends the framed request REQUEST_HEX
every SECONDS. Its own descriptor limit is raised first, so the test's
limit does not hold it. Stops on SIGTERM.
"""
import resource
import select
import socket
import struct
import sys
import time


def open_one(address, port, hello):
    """A connection from address that said hello, or None when refused."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.bind((address, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(hello)
        s.setblocking(False)
        return s
    except OSError:
        s.close()
        return None


def main():
    port, count, spread = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    first = struct.unpack("!I", socket.inet_aton(sys.argv[4]))[0]
    hello = bytes.fromhex(sys.argv[5])
    again = "--again" in sys.argv[6:]
    every, request = None, b""
    if "--every" in sys.argv[6:]:
        at = sys.argv.index("--every")
        every, request = float(sys.argv[at + 1]), bytes.fromhex(sys.argv[at + 2])
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    addresses = [socket.inet_ntoa(struct.pack("!I", first + i % spread)) for i in range(count)]
    poller = select.poll()
    by_fd = {}  # descriptor -> (socket, its slot)
    vacant = []  # slots whose connection ended
    ended = 0

    def hold(slot):
        nonlocal ended
        s = open_one(addresses[slot], port, hello)
        if s is None:
            ended += 1
            vacant.append(slot)
            return
        poller.register(s, select.POLLIN)
        by_fd[s.fileno()] = (s, slot)

    for slot in range(count):
        hold(slot)
    print("sent", count, flush=True)
    next_request = time.monotonic() + every if every else None
    while True:
        if again:
            slots, vacant[:] = list(vacant), []
            for slot in slots:
                hold(slot)
        for fd, _ in poller.poll(20) if by_fd else []:
            s, slot = by_fd[fd]
            try:
                while True:
                    if not s.recv(65536):
                        raise ConnectionResetError
            except BlockingIOError:
                continue
            except OSError:
                poller.unregister(fd)
                del by_fd[fd]
                s.close()
                ended += 1
                vacant.append(slot)
        if next_request is not None and time.monotonic() >= next_request:
            next_request += every
            for s, _ in by_fd.values():
                try:
                    s.send(request)
                except OSError:
                    pass  # its end is read at the next poll
        print("ended", ended, flush=True)
        if not by_fd:
            time.sleep(0.02)


if __name__ == "__main__":
    main()
