#!/usr/bin/env python3
"""A system log for the sandbox: receives datagrams on /dev/log and appends each one as a
line to the file given. Writes READY to the file named second once it listens."""
import os
import socket
import sys

out, ready = sys.argv[1], sys.argv[2]
try:
    os.unlink("/dev/log")
except FileNotFoundError:
    pass
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
with open(ready, "w") as r:
    r.write("READY\n")
with open(out, "ab", buffering=0) as f:
    while True:
        data = s.recv(65536)
        f.write(data.rstrip(b"\0").rstrip(b"\n") + b"\n")
