#!/usr/bin/env python3
"""A small HTTP proxy for the tests: CONNECT tunnels and plain requests in
absolute form, with a map that sends host names to local ports.

    connect_proxy.py [--port 0] [--map host:443=127.0.0.1:40123 ...] [--log requests.jsonl]

Prints "port <n>" on its first line once it listens, then serves until it is
terminated. Every request line it receives is logged as {"line": "..."}.
"""
import argparse
import json
import select
import signal
import socket
import socketserver
import threading


class Handler(socketserver.BaseRequestHandler):
    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return None, b""
            data += chunk
            if len(data) > 65536:
                return None, b""
        head, rest = data.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def target(self, authority, default_port):
        host, _, port = authority.rpartition(":")
        if not host:
            host, port = authority, str(default_port)
        key = "%s:%s" % (host, port)
        mapped = self.server.mapping.get(key, key)
        mhost, _, mport = mapped.rpartition(":")
        return mhost, int(mport)

    def handle(self):
        head, rest = self.read_head()
        if head is None:
            return
        lines = head.split("\r\n")
        request_line = lines[0]
        self.server.log({"line": request_line})
        parts = request_line.split(" ")
        if len(parts) != 3:
            return
        method, uri, version = parts
        try:
            if method == "CONNECT":
                upstream = socket.create_connection(self.target(uri, 443), timeout=10)
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            elif uri.startswith("http://"):
                authority, _, path = uri[len("http://"):].partition("/")
                upstream = socket.create_connection(self.target(authority, 80), timeout=10)
                upstream.sendall(("%s /%s %s\r\n" % (method, path, version)).encode("latin-1"))
                upstream.sendall(("\r\n".join(lines[1:]) + "\r\n\r\n").encode("latin-1") + rest)
            else:
                self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream.settimeout(None)
        self.pipe(self.request, upstream)

    @staticmethod
    def pipe(a, b):
        sockets = [a, b]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 60)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        except OSError:
            return
        finally:
            b.close()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--map", action="append", default=[], help="host:port=address:port")
    parser.add_argument("--log", help="JSON-lines file of the request lines")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.mapping = dict(m.split("=", 1) for m in args.map)
    lock = threading.Lock()

    def log(entry):
        if args.log:
            with lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    server.log = log

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()


if __name__ == "__main__":
    main()
