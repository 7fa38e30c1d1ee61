#!/usr/bin/env python3
"""A loopback HTTPS server for the online-update tests.

    tls-server.py WORKDIR [--untrusted | --tcp-stall | --plain]

Makes a throw-away certificate authority and a server certificate for 127.0.0.1 in WORKDIR with
openssl (the CA is written to WORKDIR/ca.pem, for the client only; --untrusted makes one that no
client is given), listens on an unused port of 127.0.0.1 and prints "PORT <n>". It serves the
files under WORKDIR/www and a few misbehaving routes:

    /status/<code>[/...]  that status with an HTML error page
    /stall, /stall/* reads the request, never answers
    /stall-body      answers 200 announcing 50000 bytes, sends 64, never more
    /cut-body        answers 200 with Content-Length 4096, sends 64 bytes and hangs up
    /endless         answers 200 without a length and streams bytes until the client leaves
    /huge-length     answers 200 announcing 1 GiB, sends nothing more until the client leaves
    /redirect/<code>?to=<address>  that redirect status (301, 302, 303, 307, 308) with the
                     address, percent-encoded, as its Location

--plain serves the same over plain http, without TLS (the target of redirects that must be refused).

Every request is appended to WORKDIR/requests.log as "<path>\t<User-Agent>". --tcp-stall only
accepts TCP connections and never speaks (a TLS handshake that never completes).

The server exits when its standard input closes, so it never outlives the test that started it.
"""

import http.server
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(workdir, trusted):
    prefix = "ca" if trusted else "untrusted-ca"
    ca_key, ca_pem = os.path.join(workdir, prefix + ".key"), os.path.join(workdir, prefix + ".pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=Vellicor test CA " + prefix,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    key, csr, pem = (os.path.join(workdir, prefix + "-server" + ext) for ext in (".key", ".csr", ".pem"))
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(workdir, prefix + "-server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", pem, "-days", "2", "-extfile", extensions)
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    workdir = "."
    stop = threading.Event()

    def log_message(self, *args):
        pass

    def record(self):
        with open(os.path.join(self.workdir, "requests.log"), "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))

    def send_body(self, code, body, content_type):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def hold(self):
        self.stop.wait()

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        if path.startswith("/redirect/"):
            code = int(path[len("/redirect/"):].split("/")[0])
            query = urllib.parse.parse_qs(self.path.partition("?")[2])
            self.send_response(code)
            self.send_header("Location", query.get("to", [""])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):].split("/")[0])
            page = b"<html><head><title>%d</title></head><body><h1>Error %d</h1></body></html>" % (code, code)
            self.send_body(code, page, "text/html")
        elif path == "/stall" or path.startswith("/stall/"):
            self.hold()
        elif path in ("/stall-body", "/cut-body"):
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", "50000" if path == "/stall-body" else "4096")
            self.end_headers()
            self.wfile.write(b"PK" + b"\0" * 62)
            self.wfile.flush()
            if path == "/stall-body":
                self.hold()
        elif path in ("/endless", "/huge-length"):
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            if path == "/huge-length":
                self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            try:
                block = b"\0" * 65536
                for _ in range(4096):  # 256 MiB at most
                    if path == "/huge-length":
                        self.hold()
                        break
                    self.wfile.write(block)
            except OSError:
                pass
        else:
            local = os.path.normpath(os.path.join(self.workdir, "www", path.lstrip("/")))
            if not local.startswith(os.path.join(self.workdir, "www")) or not os.path.isfile(local):
                self.send_body(404, b"<html><body><h1>Not Found</h1></body></html>", "text/html")
                return
            with open(local, "rb") as f:
                body = f.read()
            kind = "application/json" if local.endswith(".json") else "application/octet-stream"
            self.send_body(200, body, kind)


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    context = None

    def finish_request(self, request, client_address):
        if self.context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        # The handshake runs on the connection's own thread, so a client that stalls in it
        # holds up no one else.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        tls.settimeout(None)
        self.RequestHandlerClass(tls, client_address, self)


def watch_stdin():
    sys.stdin.read()
    os._exit(0)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    workdir = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else ""
    os.makedirs(os.path.join(workdir, "www"), exist_ok=True)
    threading.Thread(target=watch_stdin, daemon=True).start()

    if mode == "--tcp-stall":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        held = []
        while True:
            held.append(listener.accept()[0])

    Handler.workdir = workdir
    if mode != "--plain":
        certificate, key = make_certificates(workdir, mode != "--untrusted")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        TlsServer.context = context
    server = TlsServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        Handler.stop.set()


if __name__ == "__main__":
    main()
