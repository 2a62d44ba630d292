#!/usr/bin/env python3
"""A local stand-in for the component-update service (and any plain file server
the tests need): HTTPS (or HTTP with --plain), scripted answers, a request log.

    component_service.py --cert server.pem --key server.key --script answers.json \
                         --log requests.jsonl [--port 0] [--plain]

Prints "port <n>" on its first line once it listens (port 0 picks a free one),
then serves until it is terminated. The script is read again for every
request, so a test can change the answers while the service runs:

    {
      "answers": [<answer>, ...],          # in order; the last one repeats
      "routes": {"/path": [<answer>, ...]}, # per request path (query ignored), before "answers"
      "fail_first_per_transport": false,   # the first request of each User-Agent
      "fail_answer": <answer>              #   gets this (default: 503)
    }

An answer:

    {
      "status": 200, "reason": "OK",
      "headers": [["Content-Type", "application/json; charset=utf-8"]],  # or an object
      "json": {...}            # the body as compact JSON, or
      "body": "text",          # the body as text, encoded by
      "encoding": "utf-8",     #   utf-8 (default), gbk, or base64 (body given in Base64)
      "file": "/host/path",    # or the body from a file
      "framing": "length",     # length (Content-Length), chunked, or close (no length, close after)
      "length_header": "Content-Length",  # the spelling of the length header
      "action": "answer"       # answer, close (close without answering), stall (answer nothing)
      "stall_seconds": 60,
      "delay_seconds": 0       # an answer waits this long before it is sent
    }

Each request is logged as one JSON line: method, path, version, headers
(as received, in order), body (text, bytes that are not UTF-8 replaced) and
body_length.
"""
import argparse
import base64
import http.server
import json
import signal
import socketserver
import ssl
import sys
import threading

STOP = threading.Event()


class State:
    def __init__(self, script_path, log_path):
        self.script_path = script_path
        self.log_path = log_path
        self.lock = threading.Lock()
        self.counters = {}
        self.transports_seen = set()

    def script(self):
        if not self.script_path:
            return {}
        with open(self.script_path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def pick(self, path, agent):
        script = self.script()
        with self.lock:
            if script.get("fail_first_per_transport") and agent not in self.transports_seen:
                self.transports_seen.add(agent)
                return script.get("fail_answer", {"status": 503, "reason": "Service Unavailable", "body": "busy"})
            routes = script.get("routes", {})
            key = path if path in routes else None
            answers = routes[key] if key is not None else script.get("answers", [])
            if isinstance(answers, dict):
                answers = [answers]
            if not answers:
                return {"status": 404, "reason": "Not Found", "body": "no answer scripted"}
            n = self.counters.get(key, 0)
            self.counters[key] = n + 1
            return answers[min(n, len(answers) - 1)]


def body_of(answer):
    if "json" in answer:
        return json.dumps(answer["json"], separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if "file" in answer:
        with open(answer["file"], "rb") as f:
            return f.read()
    text = answer.get("body", "")
    encoding = answer.get("encoding", "utf-8")
    if encoding == "base64":
        return base64.b64decode(text)
    return text.encode(encoding)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "component-service"

    def setup(self):
        if self.server.tls_context is not None:
            self.request.settimeout(30)
            self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        super().setup()

    def log_message(self, *args):
        pass

    def handle_one(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        state = self.server.state
        path = self.path.split("?", 1)[0]
        state.log({
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_length": len(body),
        })
        answer = state.pick(path, self.headers.get("User-Agent", ""))
        action = answer.get("action", "answer")
        self.close_connection = True
        if action == "close":
            return
        if action == "stall":
            STOP.wait(answer.get("stall_seconds", 60))
            return
        if answer.get("delay_seconds"):
            STOP.wait(answer["delay_seconds"])
        status = answer.get("status", 200)
        reason = answer.get("reason", http.HTTPStatus(status).phrase if status in http.HTTPStatus._value2member_map_ else "")
        payload = body_of(answer)
        framing = answer.get("framing", "length")
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        headers = answer.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            lines.append("%s: %s" % (name, value))
        if framing == "length":
            lines.append("%s: %d" % (answer.get("length_header", "Content-Length"), len(payload)))
        elif framing == "chunked":
            lines.append("Transfer-Encoding: chunked")
        lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if framing == "chunked":
            out = bytearray()
            step = max(1, answer.get("chunk_size", 7))
            for i in range(0, len(payload), step):
                piece = payload[i:i + step]
                out += b"%x\r\n" % len(piece) + piece + b"\r\n"
            out += b"0\r\n\r\n"
            payload = bytes(out)
        self.wfile.write(head + payload)
        self.wfile.flush()

    def do_GET(self):
        self.handle_one()

    def do_POST(self):
        self.handle_one()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of HTTPS")
    parser.add_argument("--script", help="JSON file with the answers")
    parser.add_argument("--log", help="JSON-lines file of the requests")
    args = parser.parse_args()
    if not args.plain and not (args.cert and args.key):
        parser.error("--cert and --key are needed unless --plain is given")

    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(args.script, args.log)
    server.tls_context = None
    if not args.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.tls_context = ctx

    def stop(*_):
        STOP.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()


if __name__ == "__main__":
    main()
