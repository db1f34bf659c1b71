#!/usr/bin/env python3
"""A hostile HTTP server for the tests of the request limits, on 127.0.0.1 only.

Usage: hostile_http_server.py LISTENERS-JSON

LISTENERS-JSON is a list of objects {"name": ..., "behaviour": ..., ...}; every listener gets a
free port on 127.0.0.1 and misbehaves in its own way on every request:

  basic         401 with a Basic challenge only (200 once an Authorization header arrives)
  silent        reads the request, never answers
  slow          200 with Content-Length 100000, then one byte every "interval" seconds (1)
  chunked       200, chunked, chunks without end
  endless       200 without Content-Length, a body without end
  short-close   Content-Length 1000, 100 bytes, then the connection closes
  short-hang    Content-Length 1000, 100 bytes, then nothing
  siblings      200, a SOAP answer with "count" (200000) sibling elements
  redirect      307 to the trap
  router        answers TR-064 actions as a router would: GetSecurityPort with "port"
                (empty: none), GetPhonebookList with "0", GetPhonebook with "book_url"
                (default: /phonebook.xml on this listener), others with an empty answer;
                a GET of /tr64desc.xml gets a description naming one service at "scpd",
                other GETs behave as the behaviour named by "download" (default: a phone book)

"{trap}" in "port", "book_url" and "scpd" stands for the trap's port. The trap listens on 127.0.0.2
and answers every request with a Digest and Basic challenge: a client that follows a hostile
address shows up there, and so do credentials it would hand over.

Prints "READY " and a JSON object {name: port, ..., "trap": port} on one line, then one JSON
line per event: {"listener", "event": "connect"} when a connection is accepted and
{"listener", "event": "head", "head"} for every request head. Every misbehaviour ends by
itself after two minutes at the latest, or when the client goes. Stops when stdin closes.
"""

import json
import os
import socket
import socketserver
import sys
import threading
import time

REALM = "F!Box SOAP-Auth"
MAX_SECONDS = 120
MAX_HEAD = 64 * 1024
MAX_REQUEST_BODY = 1024 * 1024
BLOCK = b"<x>" + b"z" * 65530 + b"</x>"
BOOK = b"""<?xml version="1.0" encoding="utf-8"?>
<phonebooks><phonebook name="Telefonbuch"><contact><person><realName>Neu Eintrag</realName>
</person><telephony><number type="home">0301234567</number></telephony></contact>
</phonebook></phonebooks>
"""

print_lock = threading.Lock()


def emit(event):
    with print_lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


def envelope(action, service, inner=b""):
    return (b'<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            b'envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">\r\n'
            b"<s:Body>\r\n<u:" + action + b'Response xmlns:u="' + service + b'">\r\n' +
            inner + b"\r\n</u:" + action + b"Response>\r\n</s:Body>\r\n</s:Envelope>\r\n")


class Handler(socketserver.BaseRequestHandler):
    settings = {}
    name = ""
    trap_port = 0
    own_port = 0

    def setup(self):
        self.request.settimeout(1.0)
        self.started = time.monotonic()
        emit({"listener": self.name, "event": "connect"})

    def expired(self):
        return time.monotonic() - self.started > MAX_SECONDS

    def receive(self, size):
        """Some bytes from the client: b"" while none arrive, None once it has gone."""
        try:
            return self.request.recv(size) or None
        except socket.timeout:
            return b""
        except OSError:
            return None

    def read_request(self):
        """The head (text) and the body of one request; None when the client went."""
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.receive(4096)
            if chunk is None or len(data) > MAX_HEAD or self.expired():
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        text = head.decode("latin-1")
        length = 0
        for line in text.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length" and value.strip().isdigit():
                length = min(int(value.strip()), MAX_REQUEST_BODY)
        while len(body) < length:
            chunk = self.receive(length - len(body))
            if chunk is None or self.expired():
                return None
            body += chunk
        emit({"listener": self.name, "event": "head", "head": text})
        return text, body

    def send(self, data):
        try:
            self.request.sendall(data)
            return True
        except OSError:
            return False

    def reply(self, status, body, content_type="text/xml", extra=b""):
        self.send(b"HTTP/1.1 " + status + b"\r\nContent-Type: " + content_type.encode() +
                  b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n" + extra +
                  b"\r\n" + body)

    def wait_for_close(self):
        """Keeps the connection open without a word until the client goes."""
        while not self.expired() and self.receive(4096) is not None:
            pass

    def endless(self, frame):
        while not self.expired() and self.send(frame):
            pass

    def handle(self):
        while True:
            request = self.read_request()
            if request is None:
                return
            head, body = request
            if not self.answer(self.settings.get("behaviour"), head, body):
                return

    def answer(self, behaviour, head, body):
        """Answers one request; False when the connection is to end."""
        if behaviour == "basic":
            if "\r\nauthorization:" in head.lower():
                self.reply(b"200 OK", b"<ok/>")
            else:
                self.reply(b"401 Unauthorized", b"<HTML>401 Unauthorized</HTML>", "text/html",
                           b'WWW-Authenticate: Basic realm="' + REALM.encode() + b'"\r\n')
            return True
        if behaviour == "silent":
            self.wait_for_close()
            return False
        if behaviour == "slow":
            interval = float(self.settings.get("interval", 1.0))
            if not self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                             b"Content-Length: 100000\r\n\r\n"):
                return False
            while not self.expired() and self.send(b"<"):
                time.sleep(interval)
            return False
        if behaviour == "chunked":
            if self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n"):
                self.endless(b"%x\r\n" % len(BLOCK) + BLOCK + b"\r\n")
            return False
        if behaviour == "endless":
            if self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                         b"Connection: close\r\n\r\n"):
                self.endless(BLOCK)
            return False
        if behaviour in ("short-close", "short-hang"):
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1000\r\n"
                      b"\r\n" + b"<" * 100)
            if behaviour == "short-hang":
                self.wait_for_close()
            return False
        if behaviour == "siblings":
            count = int(self.settings.get("count", 200000))
            self.reply(b"200 OK", envelope(b"X_AVM-DE_DialNumber", b"urn:x", b"<a>1</a>" * count))
            return True
        if behaviour == "redirect":
            location = f"http://127.0.0.2:{self.trap_port}/upnp/control/x_voip"
            self.reply(b"307 Temporary Redirect", b"", "text/html",
                       b"Location: " + location.encode() + b"\r\n")
            return True
        if behaviour == "router":
            return self.route(head, body)
        if behaviour == "trap":
            challenge = (f'WWW-Authenticate: Digest realm="{REALM}", nonce="{os.urandom(8).hex()}"'
                         f', algorithm=MD5, qop="auth"\r\n'
                         f'WWW-Authenticate: Basic realm="{REALM}"\r\n')
            self.reply(b"401 Unauthorized", b"<HTML>401 Unauthorized</HTML>", "text/html",
                       challenge.encode())
            return True
        self.reply(b"404 Not Found", b"not found", "text/plain")
        return True

    def route(self, head, body):
        fill = lambda text: text.replace("{trap}", str(self.trap_port))
        if head.startswith("GET /tr64desc.xml "):
            scpd = fill(self.settings.get("scpd", "/deviceinfoSCPD.xml")).encode("utf-8")
            self.reply(b"200 OK", b'<?xml version="1.0"?><root><device><serviceList><service>'
                       b"<SCPDURL>" + scpd + b"</SCPDURL></service></serviceList></device></root>")
            return True
        if head.startswith("GET "):
            download = self.settings.get("download")
            if download:
                return self.answer(download, head, body)
            self.reply(b"200 OK", BOOK)
            return True
        action = ""
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "soapaction":
                service, _, action = value.strip().strip('"').partition("#")
        if action == "GetSecurityPort":
            port = fill(self.settings.get("port", "")).encode("utf-8")
            inner = b"<NewSecurityPort>" + port + b"</NewSecurityPort>"
        elif action == "GetPhonebookList":
            inner = b"<NewPhonebookList>0</NewPhonebookList>"
        elif action == "GetPhonebook":
            url = fill(self.settings.get("book_url",
                                     f"http://127.0.0.1:{self.own_port}/phonebook.xml"))
            inner = (b"<NewPhonebookName>Telefonbuch</NewPhonebookName><NewPhonebookURL>" +
                     url.replace("&", "&amp;").encode("utf-8") + b"</NewPhonebookURL>")
        else:
            inner = b""
        self.reply(b"200 OK", envelope(action.encode(), service.encode() if action else b"",
                                       inner))
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def listen(address, name, settings, trap_port):
    handler = type("Handler_" + name, (Handler,), {"settings": settings, "name": name,
                                                   "trap_port": trap_port})
    server = Server((address, 0), handler)
    handler.own_port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: hostile_http_server.py LISTENERS-JSON")
    trap = listen("127.0.0.2", "trap", {"behaviour": "trap"}, 0)
    trap_port = trap.server_address[1]
    servers = {"trap": trap}
    for settings in json.loads(sys.argv[1]):
        servers[settings["name"]] = listen("127.0.0.1", settings["name"], settings, trap_port)
    ports = {name: server.server_address[1] for name, server in servers.items()}
    with print_lock:
        print("READY " + json.dumps(ports), flush=True)
    sys.stdin.read()
    for server in servers.values():
        server.shutdown()


if __name__ == "__main__":
    main()
