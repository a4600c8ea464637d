#!/usr/bin/env python3
"""A serial device for the page's end-to-end tests: a pseudo-terminal whose slave side the
backend opens as its serial port. Prints "pty <slave path>"; then each line of standard input
(hexadecimal bytes) is written to the backend. Whatever the backend sends is read and dropped.
Ends when standard input closes or on SIGTERM."""
import os
import sys
import threading
import tty

master, slave = os.openpty()
tty.setraw(slave)  # no line discipline: bytes pass unchanged, CR LF included
print("pty " + os.ttyname(slave), flush=True)


def drain():
    while True:
        try:
            if not os.read(master, 4096):
                return
        except OSError:
            return


threading.Thread(target=drain, daemon=True).start()
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    if data:
        os.write(master, data)
