#!/usr/bin/env python3
"""A small HTTPS server for tests, benchmarks and the demo: files and scripted responses.

Usage:
  https_server.py --pki DIR [--routes FILE] [--root DIR] [--log FILE] [--host H] [--port N]

--pki DIR    Folder with ca.pem, server.pem and server.key; made with openssl when missing (a
             test certificate authority and a server certificate for 127.0.0.1 and localhost).
             Clients trust DIR/ca.pem. "--pki DIR --make-pki" only makes the files and exits.
--routes F   JSON object, read again on every request so that a test can rewrite it (write a new
             file and rename it over the old one). Keys are request paths without the query, or
             "*" for every other path. A value is a response, or a list of responses given in turn
             (the last one repeats). A response holds:
               status          number, default 200
               headers         object or list of [name, value]
               body | body_base64 | body_file
                               the body: text, Base64 bytes, or a file (relative to the routes file)
               content_length  "auto" (default), "omit" (the connection closes after the body), or a
                               number to send instead of the true length
               chunked         true: Transfer-Encoding chunked
               delay_ms        wait before the status line
               chunk_size      bytes per write, default 262144
               chunk_delay_ms  wait between writes
               close_after     send only this many body bytes, then drop the connection
--root DIR   Serves the files below DIR for paths that no route names, with a Content-Type guessed
             from the file name; a path ending in "/" serves that folder's index.html.
--log F      Appends one JSON line per request: method, path, query, headers.
--port N     0 (default) picks a free port. The chosen port is printed as "PORT <n>" on stdout.

--proxy      Instead of serving, be a plain-HTTP forward proxy that logs every request (method,
             target, headers) and tunnels CONNECT to loopback addresses only; any other target
             gets 502 and is never reached.

--exit-on-stdin-eof  End when standard input reaches end of file, so that the server never outlives
             the test that started it and holds the other end of a pipe. Otherwise it runs until
             SIGTERM or SIGINT.
"""

import argparse
import base64
import json
import mimetypes
import os
import socket
import ssl
import select
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_pki(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, pem = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    if all(os.path.exists(p) for p in (ca_pem, key, pem)):
        return

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca_pem, "-days", "3650", "-subj", "/CN=Palomire Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
        "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
        key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
        "-days", "3650", "-extfile", ext)


class Routes:
    def __init__(self, path):
        self.path = path
        self.hits = {}
        self.lock = threading.Lock()

    def lookup(self, request_path):
        if not self.path:
            return None
        try:
            with open(self.path, "rb") as f:
                table = json.loads(f.read())
        except (OSError, ValueError):
            return None
        key = request_path if request_path in table else ("*" if "*" in table else None)
        if key is None:
            return None
        entry = table[key]
        if isinstance(entry, list):
            with self.lock:
                n = self.hits.get(key, 0)
                self.hits[key] = n + 1
            entry = entry[min(n, len(entry) - 1)]
        return entry


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PalomireTestServer/1"

    def setup(self):
        # The TLS handshake runs here, on the request's own thread, so that a slow or refusing
        # client never blocks the accept loop.
        self.request.settimeout(30)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        self.server.record({"method": "GET", "path": url.path, "query": url.query,
                            "headers": [[k, v] for k, v in self.headers.items()]})
        spec = self.server.routes.lookup(url.path)
        if spec is None:
            spec = self.static_file(url.path)
        self.respond(spec)

    def static_file(self, path):
        root = self.server.root
        if root:
            relative = urllib.parse.unquote(path).lstrip("/")
            if relative == "" or relative.endswith("/"):
                relative += "index.html"
            candidate = os.path.realpath(os.path.join(root, relative))
            if candidate.startswith(os.path.realpath(root) + os.sep) and os.path.isfile(candidate):
                # Web engines sniff little without a type: a page must come as text/html.
                kind = mimetypes.guess_type(candidate)[0] or "application/octet-stream"
                if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                    kind += "; charset=utf-8"
                return {"body_file": candidate,
                        "headers": {"Content-Type": kind, "Cache-Control": "no-cache"}}
        return {"status": 404, "body": "not found"}

    def body_of(self, spec):
        if "body_file" in spec:
            path = spec["body_file"]
            if not os.path.isabs(path) and self.server.routes.path:
                path = os.path.join(os.path.dirname(self.server.routes.path), path)
            return ("file", path, os.path.getsize(path))
        if "body_base64" in spec:
            data = base64.b64decode(spec["body_base64"])
        else:
            data = spec.get("body", "").encode("utf-8")
        return ("bytes", data, len(data))

    def pieces(self, body, chunk_size):
        kind, source, _ = body
        if kind == "bytes":
            for i in range(0, len(source), chunk_size):
                yield source[i:i + chunk_size]
        else:
            with open(source, "rb") as f:
                while True:
                    block = f.read(chunk_size)
                    if not block:
                        break
                    yield block

    def respond(self, spec):
        if spec.get("delay_ms"):
            time.sleep(spec["delay_ms"] / 1000.0)
        status = int(spec.get("status", 200))
        body = self.body_of(spec)
        chunked = bool(spec.get("chunked"))
        length_mode = spec.get("content_length", "auto")
        self.send_response_only(status)
        headers = spec.get("headers", {})
        for name, value in (headers.items() if isinstance(headers, dict) else headers):
            self.send_header(name, value)
        no_body = status in (204, 304) or 100 <= status < 200
        if not no_body:
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif length_mode == "omit":
                self.send_header("Connection", "close")
                self.close_connection = True
            elif length_mode == "auto":
                self.send_header("Content-Length", str(body[2]))
            else:
                # A length that does not match the body: close afterwards, as the stream is
                # out of step with the framing.
                self.send_header("Content-Length", str(int(length_mode)))
                self.close_connection = True
        self.end_headers()
        if no_body:
            return
        limit = spec.get("close_after")
        sent = 0
        chunk_size = int(spec.get("chunk_size", 262144))
        delay = spec.get("chunk_delay_ms", 0) / 1000.0
        for piece in self.pieces(body, chunk_size):
            if limit is not None and sent + len(piece) > limit:
                piece = piece[:max(0, limit - sent)]
                self.write_piece(piece, chunked)
                self.wfile.flush()
                self.close_connection = True
                # Drop the connection without a TLS close, as a crashing server would.
                self.request.shutdown(socket.SHUT_RDWR)
                return
            self.write_piece(piece, chunked)
            sent += len(piece)
            if delay:
                self.wfile.flush()
                time.sleep(delay)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def write_piece(self, piece, chunked):
        if not piece:
            return
        if chunked:
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.settimeout(30)
        super().setup()

    def log_message(self, *args):
        pass

    def record(self):
        self.server.record({"method": self.command, "path": self.path, "query": "",
                            "headers": [[k, v] for k, v in self.headers.items()]})

    def refuse(self):
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        self.record()
        self.refuse()

    def do_CONNECT(self):
        self.record()
        host, _, port = self.path.rpartition(":")
        if host not in ("127.0.0.1", "localhost", "[::1]") or not port.isdigit():
            return self.refuse()
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            return self.refuse()
        self.send_response(200)
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            # Bounded by the idle time: a quiet tunnel ends after 30 s.
            while True:
                ready, _, _ = select.select(sockets, [], [], 30)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, tls, routes, root, log_path, handler=Handler):
        super().__init__(address, handler)
        self.tls, self.routes, self.root = tls, routes, root
        self.log_path, self.log_lock = log_path, threading.Lock()

    def record(self, entry):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are what the tests provoke


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pki", required=True)
    parser.add_argument("--make-pki", action="store_true")
    parser.add_argument("--routes")
    parser.add_argument("--root")
    parser.add_argument("--log")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()

    make_pki(args.pki)
    if args.make_pki:
        return
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(args.pki, "server.pem"), os.path.join(args.pki, "server.key"))
    routes = Routes(os.path.abspath(args.routes) if args.routes else None)
    server = Server((args.host, args.port), tls, routes, args.root, args.log,
                    ProxyHandler if args.proxy else Handler)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        os._exit(0)

    if args.exit_on_stdin_eof:
        threading.Thread(target=watch_stdin, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
