#!/usr/bin/env python3
"""A host that never answers, for the latency bench's dead-offsite shape: it accepts every
connection on HOST (a 127.0.0.x address), reads and drops what comes, and closes the connection
after HOLD seconds without a byte of answer. A true black hole would cost each tool its own
timeout (tens of seconds to many minutes, and retries), which measures the timeouts rather than
the crawl; a hold of a few seconds still shows whether a crawl waits on a dead host or goes on.

Usage: silent_host.py HOST [--hold S]; prints the port it listens on, runs until SIGTERM."""

import argparse
import heapq
import selectors
import signal
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("--hold", type=float, default=2.0)
    a = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((a.host, 0))
    listener.listen(128)
    listener.setblocking(False)
    print(listener.getsockname()[1], flush=True)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ)
    deadlines = []  # (when, sequence, socket)
    sequence = 0
    while True:
        wait = max(0.0, deadlines[0][0] - time.monotonic()) if deadlines else None
        for key, _ in sel.select(wait):
            if key.fileobj is listener:
                try:
                    conn, _ = listener.accept()
                except BlockingIOError:
                    continue
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ)
                sequence += 1
                heapq.heappush(deadlines, (time.monotonic() + a.hold, sequence, conn))
            else:
                try:
                    if not key.fileobj.recv(65536):
                        sel.unregister(key.fileobj)  # the client gave up: hold it until due
                except OSError:
                    sel.unregister(key.fileobj)
        now = time.monotonic()
        while deadlines and deadlines[0][0] <= now:
            _, _, conn = heapq.heappop(deadlines)
            try:
                sel.unregister(conn)
            except (KeyError, ValueError):
                pass
            conn.close()


if __name__ == "__main__":
    main()
