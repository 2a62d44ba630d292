#!/usr/bin/env python3
"""A local HTTPS file server with byte ranges, keep-alive and scripted faults,
for the downloader's tests. It logs every connection and request as JSON lines.

usage: range_server.py --root DIR --cert PEM --key PEM --log FILE --port-file FILE
                       [--die-after BYTES]

With --die-after the whole server ends at once, as a crash would, when it has
sent that many body bytes in all (the answer in progress stops there).

Files are served from DIR as /<name>. Faults are chosen per request by a path
prefix: /m/<fault>,<fault>,.../<name>. A fault written as "<fault>*N" applies
to the first N requests it concerns, then the file is served normally.

  nohead          HEAD is answered 405
  chunked         no Content-Length; GET bodies are chunked (ranges ignored)
  barelf          header lines end in a bare LF
  noranges        "Accept-Ranges: none", ranges ignored (200 and the whole body)
  ignoreranges    ranges ignored (200 and the whole body)
  status=CODE     GET is answered CODE with an HTML body (416 keeps no body)
  overlong=N      ranged answers carry N bytes more than asked
  short           half the body, then the connection closes
  shortranges     as short, for ranged requests only (whole-file GETs are served)
  stallhead=S     no answer for S seconds, then the connection closes
  stallbody=S     headers and half the body, then S seconds of silence, then close
  rate=N          the body at N bytes per second on this connection
  redirect        302 to the same file without the faults
  tohttp          302 to the same file on the plain-HTTP port
  loop            302 to this very URL
  md5             a Content-MD5 header with the hex MD5 of the file
"""
import argparse
import hashlib
import json
import os
import signal
import socket
import socketserver
import ssl
import threading
import time

STOP = threading.Event()
LOG_LOCK = threading.Lock()
COUNT_LOCK = threading.Lock()
COUNTS = {}
CONN_LOCK = threading.Lock()
CONN = {"next": 0, "open": 0, "max": 0}
ARGS = None
HTTP_PORT = [0]
DIE_LOCK = threading.Lock()
DIE_LEFT = [None]  # body bytes the server may still send before it dies; None: never


def log(entry):
    entry["t"] = round(time.time(), 4)
    with LOG_LOCK:
        with open(ARGS.log, "a") as f:
            f.write(json.dumps(entry) + "\n")


def parse_faults(text):
    faults = {}
    for token in filter(None, text.split(",")):
        limit = None
        if "*" in token:
            token, n = token.split("*", 1)
            limit = int(n)
        name, _, value = token.partition("=")
        faults[name] = (value, limit)
    return faults


class Request:
    def __init__(self, method, target, headers):
        self.method = method
        self.target = target
        self.headers = headers
        self.faults = {}
        self.name = target.split("?", 1)[0].lstrip("/")
        if self.name.startswith("m/"):
            _, text, self.name = self.name.split("/", 2)
            self.faults = parse_faults(text)
            self.fault_text = text
        else:
            self.fault_text = ""

    def fault(self, name):
        """The fault's value when it applies to this request (counted), else None."""
        if name not in self.faults:
            return None
        value, limit = self.faults[name]
        if limit is not None:
            key = (self.target, name)
            with COUNT_LOCK:
                used = COUNTS.get(key, 0)
                if used >= limit:
                    return None
                COUNTS[key] = used + 1
        return value


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        with CONN_LOCK:
            CONN["next"] += 1
            self.conn_id = CONN["next"]
            CONN["open"] += 1
            CONN["max"] = max(CONN["max"], CONN["open"])
            open_now = CONN["open"]
        self.scheme = "https" if self.server.tls else "http"
        log({"event": "open", "conn": self.conn_id, "open_now": open_now, "scheme": self.scheme})
        self.sock = self.request
        if self.server.tls:
            try:
                self.sock = self.server.tls.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log({"event": "tls_error", "conn": self.conn_id, "error": str(e)})
                self.sock = None
        self.buf = b""

    def finish(self):
        with CONN_LOCK:
            CONN["open"] -= 1
        log({"event": "close", "conn": self.conn_id})
        try:
            if self.sock:
                self.sock.close()
        except OSError:
            pass

    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        return Request(method, target, headers)

    def handle(self):
        if not self.sock:
            return
        try:
            while not STOP.is_set():
                req = self.read_request()
                if req is None:
                    return
                if not self.answer(req):
                    return
        except (OSError, ssl.SSLError, ValueError):
            return

    def send_head(self, status, reason, headers, bare_lf=False):
        eol = "\n" if bare_lf else "\r\n"
        text = "HTTP/1.1 %d %s%s" % (status, reason, eol)
        for k, v in headers:
            text += "%s: %s%s" % (k, v, eol)
        self.sock.sendall((text + eol).encode("latin-1"))

    def send_body(self, data, rate):
        if DIE_LEFT[0] is not None:
            with DIE_LOCK:
                take = min(DIE_LEFT[0], len(data))
                DIE_LEFT[0] -= take
            if take < len(data):
                self.send_body_now(data[:take], rate)
                log({"event": "died", "conn": self.conn_id, "sent": take})
                os._exit(0)  # no goodbye on any connection
        self.send_body_now(data, rate)

    def send_body_now(self, data, rate):
        if not rate:
            self.sock.sendall(data)
            return
        step = max(1, min(16384, rate // 20))
        start = time.monotonic()
        sent = 0
        while sent < len(data) and not STOP.is_set():
            self.sock.sendall(data[sent:sent + step])
            sent += step
            ahead = sent / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)

    def answer(self, req):
        path = os.path.join(ARGS.root, req.name)
        entry = {"event": "request", "conn": self.conn_id, "method": req.method, "path": req.target,
                 "name": req.name, "range": req.headers.get("range", ""), "scheme": self.scheme}
        bare = req.fault("barelf") is not None

        stall = req.fault("stallhead")
        if stall is not None:
            entry["status"] = 0
            log(entry)
            STOP.wait(float(stall or 3600))
            return False

        if req.fault("loop") is not None:
            entry["status"] = 302
            log(entry)
            self.send_head(302, "Found", [("Location", req.target), ("Content-Length", "0")], bare)
            return True
        if req.fault("redirect") is not None:
            entry["status"] = 302
            log(entry)
            self.send_head(302, "Found", [("Location", "/" + req.name), ("Content-Length", "0")], bare)
            return True
        if req.fault("tohttp") is not None:
            entry["status"] = 302
            log(entry)
            host = req.headers.get("host", "localhost").split(":")[0]
            loc = "http://%s:%d/%s" % (host, ARGS.http_public_port or HTTP_PORT[0], req.name)
            self.send_head(302, "Found", [("Location", loc), ("Content-Length", "0")], bare)
            return True

        if not os.path.isfile(path):
            entry["status"] = 404
            log(entry)
            body = b"<html><body>not found</body></html>"
            self.send_head(404, "Not Found", [("Content-Type", "text/html"), ("Content-Length", str(len(body)))], bare)
            if req.method != "HEAD":
                self.sock.sendall(body)
            return True
        with open(path, "rb") as f:
            data = f.read()

        if req.method == "HEAD" and req.fault("nohead") is not None:
            entry["status"] = 405
            log(entry)
            self.send_head(405, "Method Not Allowed", [("Content-Length", "0")], bare)
            return True

        headers = []
        if "md5" in req.faults:
            headers.append(("Content-MD5", hashlib.md5(data).hexdigest()))
        chunked = "chunked" in req.faults
        no_ranges = "noranges" in req.faults
        headers.append(("Accept-Ranges", "none" if no_ranges else "bytes"))

        if req.method == "GET":
            code = req.fault("status")
            if code is not None:
                code = int(code)
                entry["status"] = code
                log(entry)
                body = b"" if code == 416 else b"<html><body><h1>%d</h1>refused</body></html>" % code
                extra = [("Content-Range", "bytes */%d" % len(data))] if code == 416 else [("Content-Type", "text/html")]
                self.send_head(code, "Refused", extra + [("Content-Length", str(len(body)))], bare)
                self.sock.sendall(body)
                return True

        status, body = 200, data
        rng = req.headers.get("range", "")
        honour = rng.startswith("bytes=") and not chunked and not no_ranges and req.fault("ignoreranges") is None
        if honour:
            first, _, last = rng[6:].partition("-")
            first = int(first)
            last = int(last) if last else len(data) - 1
            last = min(last, len(data) - 1)
            if first >= len(data) or first > last:
                entry["status"] = 416
                log(entry)
                self.send_head(416, "Range Not Satisfiable",
                               [("Content-Range", "bytes */%d" % len(data)), ("Content-Length", "0")], bare)
                return True
            status, body = 206, data[first:last + 1]
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
            over = req.fault("overlong")
            if over is not None:
                body = body + b"X" * int(over or 1000)

        entry["status"] = status
        entry["bytes"] = len(body)
        log(entry)
        reason = "Partial Content" if status == 206 else "OK"
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
            self.send_head(status, reason, headers, bare)
            if req.method == "HEAD":
                return True
            rate = req.fault("rate")
            stream = b"".join(b"%x\r\n" % len(body[i:i + 65536]) + body[i:i + 65536] + b"\r\n"
                              for i in range(0, len(body), 65536))
            self.send_body(stream + b"0\r\n\r\n", int(rate) if rate else 0)
            return True

        headers.append(("Content-Length", str(len(body))))
        self.send_head(status, reason, headers, bare)
        if req.method == "HEAD":
            return True
        rate = req.fault("rate")
        rate = int(rate) if rate else 0
        if req.fault("short") is not None or (rng and req.fault("shortranges") is not None):
            self.send_body(body[:len(body) // 2], rate)
            return False
        stall = req.fault("stallbody")
        if stall is not None:
            self.send_body(body[:len(body) // 2], rate)
            STOP.wait(float(stall or 3600))
            return False
        self.send_body(body, rate)
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls):
        self.tls = tls
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        pass  # a client that went away is no news


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--http-public-port", type=int, default=0, help="port named in redirects to plain HTTP")
    p.add_argument("--die-after", type=int, default=None, help="body bytes sent before the server ends at once")
    ARGS = p.parse_args()
    DIE_LEFT[0] = ARGS.die_after

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    https = Server(ctx)
    http = Server(None)
    HTTP_PORT[0] = http.server_address[1]
    for s in (https, http):
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"https": https.server_address[1], "http": http.server_address[1]}, f)
    os.rename(tmp, ARGS.port_file)
    # Ends on SIGTERM or SIGINT, or when its parent is gone.
    parent = os.getppid()
    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    signal.signal(signal.SIGINT, lambda *_: STOP.set())
    while not STOP.wait(0.2):
        if os.getppid() != parent:
            break
    STOP.set()
    https.shutdown()
    http.shutdown()


if __name__ == "__main__":
    main()
