#!/usr/bin/env python3
"""Connections that say hello and wait, as a flood of them would.

usage: hello_flood.py PORT COUNT SPREAD FIRST_ADDRESS HELLO_HEX

Opens COUNT connections to 127.0.0.1:PORT, the i-th from the loopback
address FIRST_ADDRESS + i % SPREAD, and sends each the framed hello given in
hex. Then it holds them, reading and dropping whatever the server sends,
and every 20 ms prints "ended N": how many the server has ended (or
refused) so far. Its own descriptor limit is raised first, so the test's
limit does not hold it. Stops on SIGTERM.
"""
import resource
import select
import socket
import struct
import sys
import time


def main():
    port, count, spread = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    first = struct.unpack("!I", socket.inet_aton(sys.argv[4]))[0]
    hello = bytes.fromhex(sys.argv[5])
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    live = []
    ended = 0
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.bind((socket.inet_ntoa(struct.pack("!I", first + i % spread)), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(hello)
            s.setblocking(False)
            live.append(s)
        except OSError:
            s.close()
            ended += 1
    print("sent", count, flush=True)
    poller = select.poll()
    by_fd = {}
    for s in live:
        poller.register(s, select.POLLIN)
        by_fd[s.fileno()] = s
    while True:
        for fd, _ in poller.poll(20) if by_fd else []:
            s = by_fd[fd]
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
        print("ended", ended, flush=True)
        if not by_fd:
            time.sleep(0.02)


if __name__ == "__main__":
    main()
