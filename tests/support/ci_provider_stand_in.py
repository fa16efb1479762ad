#!/usr/bin/env python3
"""A loopback HTTPS stand-in for CI providers' APIs, serving scripted answers to the tests.

Three listeners share one route table: "main" on 127.0.0.1, "otherPort" on a second port of 127.0.0.1 and
"otherHost" on 127.0.0.2. The first line on standard output is JSON naming their ports. The route table is
a JSON file the test writes and may rewrite at any time; it is read again for every request. Every request
is appended to the log file as one JSON line: listener, method, target, headers and body.

A route: {"listener": "main" (default: any), "method": "GET" (default: any), "target": "/path?query",
"status": 200, "headers": {...}, "body": "text", "bodySize": n (n bytes of "x" instead of "body"),
"noLength": true (no Content-Length: the body ends when the connection closes), "etag": "\"v1\""
(answered 304 to a matching If-None-Match), "delay": seconds before answering, "chunkDelay": seconds
between 64 KiB pieces, "stallAfter": bytes sent before going silent for "stall" seconds, "garbage": true
(a reply that is not HTTP)}. An unknown target gets 404.
"""

import argparse
import http.server
import json
import socket
import socketserver
import ssl
import sys
import threading
import time

PIECE = 64 * 1024


def load_routes(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle).get("routes", [])
    except (OSError, ValueError):
        return []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn"
    sys_version = ""

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "listener": self.server.name,
            "method": self.command,
            "target": self.path,
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        route = self.find_route()
        if route is None:
            self.answer({"status": 404, "body": "{\"message\":\"Not Found\"}"})
        else:
            self.answer(route)

    def find_route(self):
        for route in load_routes(self.server.routes_path):
            if route.get("listener", self.server.name) != self.server.name:
                continue
            if route.get("method", self.command) != self.command:
                continue
            if route.get("target") == self.path:
                return route
        return None

    def answer(self, route):
        time.sleep(route.get("delay", 0))
        if route.get("garbage"):
            self.wfile.write(b"\x00\x01garbage that is no HTTP\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
            return
        status = route.get("status", 200)
        etag = route.get("etag")
        if etag is not None and self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = route.get("bodySize")
        body = None if size is not None else route.get("body", "").encode("utf-8")
        total = size if size is not None else len(body)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if etag is not None:
            self.send_header("ETag", etag)
        if route.get("noLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(total))
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = 0
        stall_after = route.get("stallAfter")
        piece = b"x" * PIECE
        while sent < total:
            if stall_after is not None and sent >= stall_after:
                self.wfile.flush()
                time.sleep(route.get("stall", 5))
                stall_after = None
            count = min(PIECE, total - sent)
            if stall_after is not None:
                count = min(count, max(1, stall_after - sent))
            if body is not None:
                self.wfile.write(body[sent:sent + count])
            else:
                self.wfile.write(piece[:count])
            sent += count
            if route.get("chunkDelay"):
                self.wfile.flush()
                time.sleep(route["chunkDelay"])
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, host, context, routes_path, log_path, log_lock):
        super().__init__((host, 0), Handler)
        self.name = name
        self.routes_path = routes_path
        self.log_path = log_path
        self.log_lock = log_lock
        self.context = context

    def handle_error(self, request, client_address):
        # Clients that hang up mid-answer are part of the tests.
        pass

    def get_request(self):
        connection, address = self.socket.accept()
        # Headers and body go out in separate writes: without this, delayed acknowledgements stall each answer.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    arguments = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    lock = threading.Lock()
    servers = {
        name: Server(name, host, context, arguments.routes, arguments.log, lock)
        for name, host in (("main", "127.0.0.1"), ("otherPort", "127.0.0.1"), ("otherHost", "127.0.0.2"))
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({name: server.server_address[1] for name, server in servers.items()}), flush=True)
    # Ends when the test closes our standard input or kills us.
    sys.stdin.read()


if __name__ == "__main__":
    main()
