#!/usr/bin/env python3
"""HTTP test server for the request layer's tests, on 127.0.0.1 only.

Usage: http_test_server.py USER PASSWORD

Serves a plain and a TLS listener on free ports (the TLS one with a throw-away self-signed
certificate), prints "PORTS <plain> <tls>" once both listen, and stops when stdin closes.

Endpoints (any method):
  /echo          200, JSON: method, path, headers as [name, value] in arrival order, body base64
  /digest        HTTP Digest (MD5, qop="auth"); 401 with an HTML page without valid credentials
  /basic         HTTP Basic with the same credentials
  /fault         500 with a SOAP fault (UPnPError 606, "Action Not Authorized")
  /bytes         200 with all 256 byte values repeated to 100 KiB
  /status/<n>    status n with a short text body
"""

import base64
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REALM = "F!Box SOAP-Auth"
BYTES_BODY = bytes(range(256)) * 400
FAULT_BODY = b"""<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" \
s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
<s:Body>
<s:Fault>
<faultcode>s:Client</faultcode>
<faultstring>UPnPError</faultstring>
<detail>
<UPnPError xmlns="urn:schemas-upnp-org:control-1-0">
<errorCode>606</errorCode>
<errorDescription>Action Not Authorized</errorDescription>
</UPnPError>
</detail>
</s:Fault>
</s:Body>
</s:Envelope>
"""
UNAUTHORIZED_PAGE = (b"<HTML><HEAD><TITLE>401 Unauthorized (ERR_NONE)</TITLE></HEAD>"
                     b"<BODY><H1>401 Unauthorized</H1>Authorization required.</BODY></HTML>")


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_auth_params(text):
    """The name=value pairs of a Digest Authorization header (values quoted or not)."""
    params = {}
    rest = text.strip()
    while rest:
        name, _, rest = rest.partition("=")
        rest = rest.lstrip()
        if rest.startswith('"'):
            value, _, rest = rest[1:].partition('"')
        else:
            value, _, rest = rest.partition(",")
        params[name.strip().lower()] = value
        rest = rest.lstrip().lstrip(",").lstrip()
    return params


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    user = ""
    password = ""
    nonces = set()

    def log_message(self, format, *args):
        pass

    def handle_one_request(self):
        # One handler for every method: http.server dispatches on do_<METHOD>.
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        self.body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.route()
        self.wfile.flush()

    def reply(self, status, body, content_type="text/plain", extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        path = self.path.split("?")[0]
        if path == "/echo":
            self.reply(200, json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": base64.b64encode(self.body).decode("ascii"),
            }).encode("utf-8"), "application/json")
        elif path == "/digest":
            if self.digest_valid():
                self.reply(200, b"<ok/>", "text/xml")
            else:
                nonce = os.urandom(16).hex()
                Handler.nonces.add(nonce)
                challenge = f'Digest realm="{REALM}", nonce="{nonce}", algorithm=MD5, qop="auth"'
                self.reply(401, UNAUTHORIZED_PAGE, "text/html",
                           [("WWW-Authenticate", challenge)])
        elif path == "/basic":
            expected = base64.b64encode(f"{self.user}:{self.password}".encode("utf-8")).decode()
            if self.headers.get("Authorization") == "Basic " + expected:
                self.reply(200, b"<ok/>", "text/xml")
            else:
                self.reply(401, UNAUTHORIZED_PAGE, "text/html",
                           [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif path == "/fault":
            self.reply(500, FAULT_BODY, 'text/xml; charset="utf-8"')
        elif path == "/bytes":
            self.reply(200, BYTES_BODY, "application/octet-stream")
        elif path.startswith("/status/") and path[len("/status/"):].isdigit():
            status = int(path[len("/status/"):])
            self.reply(status, f"status {status}".encode("ascii"))
        else:
            self.reply(404, b"not found")

    def digest_valid(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        p = parse_auth_params(header[len("Digest "):])
        if p.get("nonce") not in Handler.nonces or p.get("username") != self.user:
            return False
        if p.get("realm") != REALM or p.get("qop") != "auth" or p.get("uri") != self.path:
            return False
        ha1 = md5_hex(f"{self.user}:{REALM}:{self.password}")
        ha2 = md5_hex(f"{self.command}:{p.get('uri')}")
        expected = md5_hex(f"{ha1}:{p['nonce']}:{p.get('nc')}:{p.get('cnonce')}:auth:{ha2}")
        return p.get("response") == expected


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-subj", "/CN=telquist-test", "-days", "1",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: http_test_server.py USER PASSWORD")
    Handler.user, Handler.password = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="telquist-http-")
    try:
        cert, key = make_certificate(folder)
        plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        for server in (plain, secure):
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"PORTS {plain.server_address[1]} {secure.server_address[1]}", flush=True)
        sys.stdin.read()
        plain.shutdown()
        secure.shutdown()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
