#!/usr/bin/env python3
"""Loopback pages for the scaling runs; prints the port, serves until stdin ends.

/p/N        a small article page (about 2 KiB), different for every N
/slow/N     /p/N after half a second
/hostile/N  MIB MiB of tiny elements (argument 1, default 20), one page held once
/bomb       1 GiB of zeros sent gzip-compressed (about 1 MiB on the wire) as HTML
/bomb.bin   the same as application/octet-stream, which the scraper refuses
/text/N     20 MB of plain text, one body held once
/tiny/M/N   M MiB of <p>aaaa</p> (tiny elements), one page held per size
"""
import http.server
import socketserver
import sys
import threading
import time
import zlib

MIB = int(sys.argv[1]) if len(sys.argv) > 1 else 20
_hostile = None
_lock = threading.Lock()


def hostile():
    global _hostile
    with _lock:
        if _hostile is None:
            unit = b"<p><b>x</b> <i>y</i></p>\n"
            body = b"<!doctype html><title>tiny</title><body><article>"
            body += unit * ((MIB << 20) // len(unit))
            _hostile = body + b"</article></body>"
        return _hostile


_bomb = None
_text = None
_tiny = {}


def tiny(mib):
    with _lock:
        if mib not in _tiny:
            unit = b"<p>aaaa</p>"
            _tiny[mib] = b"<!doctype html><title>tiny</title>" + unit * ((mib << 20) // len(unit))
        return _tiny[mib]


def text():
    global _text
    with _lock:
        if _text is None:
            line = b"The ferry crossed the river again in the evening, carrying baskets.\n"
            _text = line * (20_000_000 // len(line))
        return _text


def bomb():
    global _bomb
    with _lock:
        if _bomb is None:
            z = zlib.compressobj(9, zlib.DEFLATED, 16 + 15)
            zeros = bytes(1 << 20)
            _bomb = b"".join(z.compress(zeros) for _ in range(1024)) + z.flush()
        return _bomb


def article(n):
    words = " ".join(f"word{(n * 7 + k) % 997}" for k in range(40))
    paras = "".join(f"<p>Paragraph {k} of page {n}: {words}.</p>" for k in range(6))
    return (f"<!doctype html><html><head><title>Page {n}</title></head><body>"
            f"<article><h1>Page {n}</h1>{paras}</article></body></html>").encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.startswith("/p/"):
            body = article(int(self.path[3:]))
        elif self.path.startswith("/slow/"):
            time.sleep(0.5)
            body = article(int(self.path[6:]))
        elif self.path.startswith("/hostile/"):
            body = hostile()
        elif self.path.startswith("/tiny/"):
            body = tiny(int(self.path.split("/")[2]))
        elif self.path.startswith("/text/"):
            body = text()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        elif self.path in ("/bomb", "/bomb.bin"):
            body = bomb()
            self.send_response(200)
            kind = "text/html" if self.path == "/bomb" else "application/octet-stream"
            self.send_header("Content-Type", kind)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer (the aborting build before)


srv = Server(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
threading.Thread(target=srv.serve_forever, daemon=True).start()
sys.stdin.read()
