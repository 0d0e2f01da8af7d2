#!/usr/bin/env python3
"""A loopback HTTPS server for the update checker's tests.

Usage: manifest_server.py <private folder>
Makes a certificate authority and a server certificate for localhost and 127.0.0.1 in the folder
(the authority as ca.pem), listens on a free loopback port and prints it on the first line.
Paths: /manifest (a valid manifest naming https://localhost:<port>; version, build and installation
from the query), /status/<code>, /announced-large, /stream/<bytes> (no length announced),
/exact (262,144 bytes announced), /empty, /redirect/same, /redirect/other-host, /redirect/plain, /stall.
Requests without "Accept: application/json" are answered 406, except the image paths, which any
client may fetch: /image.png (a 420 x 236 PNG), /image/broken (not an image), /image/missing (404),
/image/announced-huge (16 MiB + 1 announced), /image/stream/<bytes> (no length announced),
/redirect/image (to /image.png) and /redirect/image-plain (to /image.png over plain HTTP).
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import struct
import urllib.parse
import zlib

LIMIT = 262144
IMAGE_LIMIT = 16 * 1024 * 1024


def png(width, height):
    """A diagonal two-colour gradient, so a drawn thumbnail is easy to tell from an empty box."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            t = (x + y) / (width + height)
            rows += bytes((int(40 + 180 * t), int(110 + 60 * (1 - t)), int(200 - 90 * t)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows))) + \
        chunk(b"IEND", b"")


IMAGE = png(420, 236)


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, name) for name in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    # Elliptic-curve keys: made in milliseconds, where RSA keys take most of the server's start.
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")
    run("req", "-x509", *curve, "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Kestrune Test Authority")
    run("req", *curve, "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200, length=True, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        port = self.server.server_address[1]
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/image.png":
            return self.send_body(IMAGE, kind="image/png")
        if path == "/image/broken":
            return self.send_body(b"this is not an image", kind="image/png")
        if path == "/image/missing":
            return self.send_body(b"", 404, kind="text/plain")
        if path == "/image/announced-huge":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(IMAGE_LIMIT + 1))
            self.end_headers()
            try:
                self.wfile.write(IMAGE)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path.startswith("/image/stream/"):
            return self.send_body(IMAGE + b" " * int(path.rsplit("/", 1)[1]), length=False, kind="image/png")
        if path in ("/redirect/image", "/redirect/image-plain"):
            scheme = "http" if path.endswith("plain") else "https"
            self.send_response(302)
            self.send_header("Location", f"{scheme}://localhost:{port}/image.png")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.headers.get("Accept") != "application/json":
            return self.send_body(b"{}", 406)
        if path == "/manifest":
            origin = f"https://localhost:{port}"
            manifest = {
                "schema": 1, "product": "kestrune", "version": query.get("version", "1.4.2"),
                "build": int(query.get("build", "57")), "minimumMacOS": "12.0",
                "publishedAt": "2026-03-01T10:00:00Z", "downloadURL": origin + "/Kestrune.tar.gz",
                "sha256": "0123456789abcdef" * 4, "sizeBytes": 1500000,
            }
            if "installation" in query:
                manifest["installation"] = query["installation"]
            return self.send_body(json.dumps(manifest).encode())
        if path.startswith("/status/"):
            return self.send_body(b"{}", int(path.rsplit("/", 1)[1]))
        if path == "/announced-large":
            self.send_response(200)
            self.send_header("Content-Length", str(LIMIT + 1))
            self.end_headers()
            try:
                self.wfile.write(b" " * (LIMIT + 1))
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path.startswith("/stream/"):
            return self.send_body(b" " * int(path.rsplit("/", 1)[1]), length=False)
        if path == "/exact":
            return self.send_body(b" " * LIMIT)
        if path == "/empty":
            return self.send_body(b"")
        if path.startswith("/redirect/"):
            host = "127.0.0.1" if path.endswith("other-host") else "localhost"
            scheme = "http" if path.endswith("plain") else "https"
            self.send_response(302)
            self.send_header("Location", f"{scheme}://{host}:{port}/manifest")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/stall":
            self.send_response(200)
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            return
        self.send_body(b"{}", 404)


def main():
    folder = sys.argv[1]
    cert, key = make_certificates(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # Ends with the test: its standard input closes when the test process goes away.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
