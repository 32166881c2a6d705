#!/usr/bin/env python3
"""A plain-HTTP relay in front of the lab controller's CIM service that spoils the
GetClass answer of chosen classes, so a mirror run meets one faulty class among good ones:

    fault_proxy.py LISTEN_ADDR:PORT UPSTREAM_ADDR:PORT [--fail CLASS]... [--cut CLASS]...

--fail answers the class's GetClass with HTTP 500; --cut sends the upstream answer's
headers and half its body, then closes the connection. Everything else is relayed as it
is, on keep-alive connections (bodies with Content-Length only)."""
import argparse
import re
import socket
import threading

CLASSNAME = re.compile(rb'<CLASSNAME NAME="([^"]*)"')


def read_message(f):
    """One HTTP message (start line + headers, body) from a file object, or None."""
    head = b""
    while True:
        line = f.readline()
        if not line:
            return None
        head += line
        if line in (b"\r\n", b"\n"):
            break
    length = 0
    for h in head.split(b"\r\n")[1:]:
        if h.lower().startswith(b"content-length:"):
            length = int(h.split(b":", 1)[1])
    body = f.read(length) if length else b""
    return head, body


def serve(client, upstream, fail, cut):
    up = None
    try:
        up = socket.create_connection(upstream)
        cf, uf = client.makefile("rb"), up.makefile("rb")
        while True:
            req = read_message(cf)
            if req is None:
                return
            head, body = req
            m = CLASSNAME.search(body) if b"CIMMethod: GetClass" in head else None
            cls = m.group(1).decode() if m else None
            if cls in fail:
                client.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
                continue
            up.sendall(head + body)
            ans = read_message(uf)
            if ans is None:
                return
            if cls in cut:
                client.sendall(ans[0] + ans[1][: len(ans[1]) // 2])
                return
            client.sendall(ans[0] + ans[1])
    except OSError:
        pass
    finally:
        client.close()
        if up:
            up.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("listen")
    ap.add_argument("upstream")
    ap.add_argument("--fail", action="append", default=[])
    ap.add_argument("--cut", action="append", default=[])
    a = ap.parse_args()
    host, port = a.listen.rsplit(":", 1)
    uhost, uport = a.upstream.rsplit(":", 1)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, int(port)))
    s.listen(16)
    print("ready", flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c, (uhost, int(uport)), set(a.fail), set(a.cut)),
                         daemon=True).start()


if __name__ == "__main__":
    main()
