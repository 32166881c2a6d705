#!/usr/bin/env python3
"""The virtual controller playing a CIMOM with a fixed number of HTTP processes, a short
keep-alive, a slow link and a class provider that is down for a while, as a plain HTTP
client sees it. Runs inside lab/sandbox --net.

    workers_faults.py ORVSIM LAB_PASSWORD"""
import base64
import os
import socket
import subprocess
import sys
import time

ORVSIM, LABPW = sys.argv[1], sys.argv[2]
SRC = os.environ["ORV_SOURCE_DIR"]
failures = 0


def fail(msg):
    global failures
    failures += 1
    print("FAIL: " + msg)


os.makedirs("/etc/cim/nuv", exist_ok=True)
with open(SRC + "/lab/etc/orv.conf") as src, open("/etc/cim/nuv/orv.conf", "w") as dst:
    dst.write(src.read())
PASSWORD = subprocess.check_output([LABPW, "orvadmin"], text=True).strip()
AUTH = base64.b64encode(("orvadmin:" + PASSWORD).encode()).decode()
BODY = (
    '<?xml version="1.0" encoding="utf-8" ?><CIM CIMVERSION="2.0" DTDVERSION="2.0">'
    '<MESSAGE ID="7" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="GetClass">'
    '<LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="cimv2"/>'
    '</LOCALNAMESPACEPATH><IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="CIM_Fan"/>'
    "</IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>"
).encode()
REQUEST = (
    "POST /cimom HTTP/1.1\r\nHost: orv\r\nAuthorization: Basic %s\r\n"
    "Content-Type: application/xml\r\nCIMOperation: MethodCall\r\nCIMMethod: GetClass\r\n"
    "CIMObject: root%%2Fcimv2\r\nContent-Length: %d\r\n\r\n" % (AUTH, len(BODY))
).encode() + BODY


class Controller:
    def __init__(self, name, keys):
        self.log = "/tmp/%s.connections" % name
        conf = "/tmp/%s.conf" % name
        with open(conf, "w") as f:
            f.write("[orv]\nuser = orvadmin\n[cim]\nlisten = 127.0.0.1\nhttps = 0\n")
            f.write("classes_dir = %s/lab/fixtures/cimxml/getclass\n" % SRC)
            f.write("connection_log = %s\n%s\n" % (self.log, keys))
        ready = "/tmp/%s.ready" % name
        self.proc = subprocess.Popen([ORVSIM, conf, "--ready-file", ready])
        for _ in range(400):
            if os.path.exists(ready):
                return
            time.sleep(0.025)
        sys.exit("orvsim did not start with " + keys)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def most_served(self):
        with open(self.log) as f:
            return max(int(line.split()[2]) for line in f)


def connect():
    s = socket.create_connection(("127.0.0.1", 5988))
    s.settimeout(10)
    return s


def ask(s):
    """One GetClass on connection s: "class", "error TEXT", or "closed" when the connection
    ended without an answer."""
    s.sendall(REQUEST)
    data = b""
    while b"\r\n\r\n" not in data:
        got = s.recv(65536)
        if not got:
            return "closed"
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
    while len(body) < length:
        got = s.recv(65536)
        if not got:
            return "closed"
        body += got
    if b'<CLASS NAME="CIM_Fan"' in body:
        return "class"
    if b"<ERROR " in body:
        return "error " + body.split(b'DESCRIPTION="')[1].split(b'"')[0].decode()
    return "other"


def closed_by_server(s):
    try:
        return s.recv(1) == b""
    except (socket.timeout, ConnectionError):
        return False


# Two processes, kept-alive connections closed after 1 s idle: a third connection is
# answered only once the first two have been closed by the server.
c = Controller("workers", "http_processes = 2\nkeepalive_ms = 1000")
first, second = connect(), connect()
if ask(first) != "class" or ask(second) != "class":
    fail("two processes: the first two connections were not answered")
began = time.monotonic()
third = connect()
answer = ask(third)
waited = time.monotonic() - began
if answer != "class" or not 0.8 <= waited <= 3:
    fail("the third connection: %s after %.2f s, wanted its class after the 1 s keep-alive"
         % (answer, waited))
if not closed_by_server(first) or not closed_by_server(second):
    fail("the idle connections were not closed by the server")
for s in (first, second, third):
    s.close()
c.stop()
if c.most_served() != 2:
    fail("served %d connections at once, wanted 2" % c.most_served())

# A 100 ms link and a provider down for the 3rd to 5th request: each exchange takes a
# round trip, a new connection another; the window's requests get the crash's error.
c = Controller("window", "link_delay_ms = 100\nfault = crash_window\nfault_method = GetClass\n"
               "crash_after = 2\ncrash_requests = 3")
began = time.monotonic()
s = connect()
answers = [ask(s) for _ in range(7)]
took = time.monotonic() - began
s.close()
c.stop()
crashed = "error CIM_ERR_FAILED: the class provider ended unexpectedly"
if answers != ["class"] * 2 + [crashed] * 3 + ["class"] * 2:
    fail("a window of three failed requests: %s" % answers)
if not 1.6 <= took <= 4:
    fail("seven requests over a 100 ms link on a new connection took %.2f s" % took)

# A provider down for 600 ms after the first request, its requests dropped unanswered.
c = Controller("timed", "fault = crash_window\ncrash_after = 1\ncrash_ms = 600\ncrash_reply = drop")
s = connect()
if ask(s) != "class":
    fail("the request before the window was not answered")
began = time.monotonic()
drops = 0
while time.monotonic() - began < 5:
    answer = ask(s)
    if answer != "closed":
        break
    drops += 1
    s.close()
    s = connect()
    time.sleep(0.05)
up_after = time.monotonic() - began
s.close()
c.stop()
if answer != "class" or drops < 2 or not 0.55 <= up_after <= 2:
    fail("a 600 ms window: %s after %d drops and %.2f s" % (answer, drops, up_after))

if failures:
    print("%d check(s) failed" % failures)
    sys.exit(1)
print("the controller plays a CIMOM's processes, keep-alive, link and crash window")
