#!/usr/bin/env python3
"""Loopback HTTP server for the download end-to-end run.

Usage: fetch_server.py PORT_FILE
Binds 127.0.0.1 on a free port, writes the port to PORT_FILE and serves a few
fixed files until killed, or for 90 seconds at most; /drip/... sends one
byte a second, /stall/... its headers and then nothing. With FW_FETCH_LOG set, each request's path is added to that file.
"""
import http.server
import os
import sys
import threading
import struct
import time
import zlib


def tiny_png():
    """A 2x1 RGB image: red, then a light blue."""
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    raw = b"\x00" + bytes([255, 0, 0, 0, 128, 255])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


FILES = {
    "/hello.txt": b"hello world",
    "/data.fod": b'--[[fod,kind="test"]]\n{a=1,b="two"}',
    "/slow.txt": b"slow body",
    "/image.png": tiny_png(),
    "/carts/game.p64": b"cart bytes \x00\x01\x02 end",
}


BIG = {}


def big_body(path):
    """/big/N/anything: N megabytes of 'x' (at most 100)."""
    parts = path.split("/")
    if len(parts) < 3 or parts[1] != "big" or not parts[2].isdigit() or not 0 < int(parts[2]) <= 100:
        return None
    n = int(parts[2])
    if n not in BIG:
        BIG[n] = b"x" * (n << 20)
    return BIG[n]


def drip(handler):
    """/drip/anything: promises 1000 bytes and sends one a second."""
    handler.send_response(200)
    handler.send_header("Content-Length", "1000")
    handler.end_headers()
    try:
        for _ in range(1000):
            handler.wfile.write(b"x")
            handler.wfile.flush()
            time.sleep(1)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the client gave the download up


def stall(handler):
    """/stall/anything: promises 1000 bytes and sends none."""
    handler.send_response(200)
    handler.send_header("Content-Length", "1000")
    handler.end_headers()
    handler.wfile.flush()
    time.sleep(90)


LOG = os.environ.get("FW_FETCH_LOG")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if LOG:  # each request's path, one a line
            with open(LOG, "a") as f:
                f.write(self.path + "\n")
        if self.path.startswith("/drip/"):
            drip(self)
            return
        if self.path.startswith("/stall/"):
            stall(self)
            return
        body = FILES.get(self.path) or big_body(self.path)
        if body is None:
            self.send_response(404)
            body = b"not here"
        else:
            if self.path == "/slow.txt":
                time.sleep(0.4)
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave the download up

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # Many downloads connect at once: a short queue would drop some
    # connections, which the client then retries a second later.
    request_queue_size = 128


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    threading.Timer(90, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
