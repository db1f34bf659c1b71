#!/usr/bin/env python3
"""officesim - a stand-in for the Dorvalis office suite's local services.

Telquist talks to two local request services of the office suite: the exchange
service (client database path, address query, version, open an address) and
the mail service (probe and send). This program serves both on Unix domain
sockets so that Telquist's tests and demos run without the suite.

Start:  officesim.py [--temp-folder DIR] --socket-dir DIR [--config FILE.json]
                     [--install-dir DIR] [--control-port N] [--no-services-file]
                     [--verbose]

* Each exchange service of the configuration listens on DIR/<name>; the full
  socket paths are written, one per line (CR LF), into
  "DORVALIS-EXCHANGELOCALSERVICE.TXT" in the temp folder, as the suite lists
  its services.
* The mail service listens on DIR/DORVALIS-MAILLOCALSERVICE. Telquist reaches
  it by that plain name, which QLocalSocket looks up in QDir::tempPath(), so
  give the program TMPDIR=DIR.
* With --install-dir the suite's client list "BASE.LST" is written there: one
  client per exchange service (its dbpath, then "[" + the service name + "]"),
  in the suite's binary format (see write_client_list).
* A control interface (HTTP with JSON, 127.0.0.1 only) lets a test read what
  arrived and switch faults on; see README.md.

When everything listens one line goes to stdout:
    READY {"control":P,"services":[...],"mail":"...","services_file":"..."}
The program ends when stdin closes, on SIGTERM/SIGINT or POST /shutdown; it
removes its sockets and the services file it wrote.

Framing (the same as Telquist's src/identification/office_link.h): a frame is a
4-byte little-endian length N followed by N bytes of a UTF-8 JSON object whose
members are typed fields {"type": "text"|"integer"|"boolean"|"datetime",
"value": ...}.

The data file that answers an address query is written by this program's own
writer of the table format (see write_table below), independent of Telquist's.

Only the Python 3 standard library is needed.
"""

from __future__ import annotations

import argparse
import datetime as dt
import html
import http.server
import json
import math
import os
import re
import signal
import socket
import stat
import struct
import sys
import threading
from typing import Any

LOOPBACK = "127.0.0.1"
SERVICES_FILE = "DORVALIS-EXCHANGELOCALSERVICE.TXT"
MAIL_SERVICE = "DORVALIS-MAILLOCALSERVICE"
MAX_FRAME = 16 * 1024 * 1024
DATETIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%f"

VERBOSE = False


def log(msg: str) -> None:
    if VERBOSE:
        print(f"officesim: {msg}", file=sys.stderr, flush=True)


# --------------------------------------------------------------------------------------------
# Messages


class FrameError(Exception):
    pass


def typed(value: Any) -> dict:
    """One field of a message in its typed form."""
    if isinstance(value, bool):
        return {"type": "boolean", "value": value}
    if isinstance(value, int):
        return {"type": "integer", "value": value}
    if isinstance(value, dt.datetime):
        return {"type": "datetime", "value": value.strftime(DATETIME_FORMAT)[:-3]}
    return {"type": "text", "value": str(value)}


def encode_message(fields: dict) -> bytes:
    payload = json.dumps({k: typed(v) for k, v in fields.items()},
                         ensure_ascii=False).encode("utf-8")
    return struct.pack("<I", len(payload)) + payload


def decode_message(payload: bytes) -> dict:
    try:
        obj = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as exc:
        raise FrameError(f"payload is not JSON: {exc}") from exc
    if not isinstance(obj, dict):
        raise FrameError("payload is not a JSON object")
    fields: dict[str, Any] = {}
    for name, field in obj.items():
        if not isinstance(field, dict) or set(field) != {"type", "value"}:
            raise FrameError(f"field {name!r} is not a typed field")
        kind, value = field["type"], field["value"]
        if kind == "text" and isinstance(value, str):
            fields[name] = value
        elif kind == "boolean" and isinstance(value, bool):
            fields[name] = value
        elif kind == "integer" and isinstance(value, int) and not isinstance(value, bool):
            fields[name] = value
        elif kind == "datetime" and isinstance(value, str):
            try:
                dt.datetime.strptime(value, DATETIME_FORMAT)
            except ValueError as exc:
                raise FrameError(f"field {name!r}: bad date-time {value!r}") from exc
            fields[name] = value
        else:
            raise FrameError(f"field {name!r}: type {kind!r} with value {value!r}")
    return fields


def recv_exact(conn: socket.socket, n: int) -> bytes:
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise FrameError("connection closed inside a frame")
        data += chunk
    return data


def read_frame(conn: socket.socket) -> dict:
    (length,) = struct.unpack("<I", recv_exact(conn, 4))
    if length == 0 or length > MAX_FRAME:
        raise FrameError(f"frame length {length}")
    return decode_message(recv_exact(conn, length))


# --------------------------------------------------------------------------------------------
# Table files, written from the format description:
#   data file = "TPF0", 01, per record (01, 02 00, per field: null flag [, value], 00), 00
#   integers: 02 (8-bit), 03 (16-bit), 04 (32-bit), little-endian, smallest that fits
#   texts: ASCII -> 06 len8 bytes (< 256 bytes) or 0C len32 bytes; otherwise 14 len32 UTF-8
#   floats: 05 + 80-bit extended; Booleans 08 (false) / 09 (true); null flag true = 09

INTEGER_TYPES = {2, 3, 4, 14}
FLOAT_TYPES = {6, 7, 8, 9, 10, 11, 25}
BOOLEAN_TYPES = {5}

# The address query's fields: (type code, size) as the suite exports them.
ADDRESS_FIELD_TYPES = {
    "ID": (3, 0),
    "IX": (16, 1),
}
DEFAULT_FIELD_TYPE = (1, 100)


def structure_text(fields: list[tuple[str, int, int]]) -> str:
    lines = []
    for name, code, size in fields:
        quoted = name.replace('"', '""')
        lines.append(f'"{quoted}","{code}","{size & 0xFFFF}"\r\n')
    return "".join(lines)


def encode_integer(value: int) -> bytes:
    if -128 <= value <= 127:
        return b"\x02" + struct.pack("<b", value)
    if -32768 <= value <= 32767:
        return b"\x03" + struct.pack("<h", value)
    if -2**31 <= value < 2**31:
        return b"\x04" + struct.pack("<i", value)
    raise ValueError(f"integer {value} does not fit 32 bits")


def encode_text(value: str) -> bytes:
    raw = value.encode("utf-8")
    if all(b < 0x80 for b in raw):
        if len(raw) < 256:
            return b"\x06" + bytes([len(raw)]) + raw
        return b"\x0c" + struct.pack("<I", len(raw)) + raw
    return b"\x14" + struct.pack("<I", len(raw)) + raw


def encode_extended(value: float) -> bytes:
    """80-bit extended precision: 64-bit mantissa with explicit integer bit, 15-bit exponent."""
    if value == 0.0:
        sign = 0x8000 if math.copysign(1.0, value) < 0 else 0
        return b"\x00" * 8 + struct.pack("<H", sign)
    sign = 0x8000 if value < 0 else 0
    mantissa, exponent = math.frexp(abs(value))  # abs = mantissa * 2**exponent, 0.5 <= m < 1
    bits = int(mantissa * (1 << 64))
    return struct.pack("<QH", bits, sign | (exponent - 1 + 16383))


def encode_value(code: int, value: Any) -> bytes:
    if code in INTEGER_TYPES:
        return encode_integer(int(value))
    if code in BOOLEAN_TYPES:
        return b"\x09" if value else b"\x08"
    if code in FLOAT_TYPES:
        return b"\x05" + encode_extended(float(value))
    return encode_text(str(value))


def write_table(fields: list[tuple[str, int, int]], records: list[dict]) -> bytes:
    out = bytearray(b"TPF0\x01")
    for record in records:
        out += b"\x01\x02\x00"
        for name, code, _size in fields:
            value = record.get(name)
            if value is None:
                out += b"\x09"
            else:
                out += b"\x08" + encode_value(code, value)
        out += b"\x00"
    out += b"\x00"
    return bytes(out)


SELECT_RE = re.compile(r"^\s*select\s+(.+?)\s+from\s+(\w+)\s*$", re.IGNORECASE | re.DOTALL)


# --------------------------------------------------------------------------------------------
# Services


class State:
    """Everything the control interface shows and changes; guarded by one lock."""

    def __init__(self, config: dict) -> None:
        self.lock = threading.Lock()
        self.version = str(config.get("version", "Dorvalis,10.4.2"))
        self.clients: dict[str, dict] = {}
        self.order: list[str] = []
        for service in config.get("services", [{"name": "exchange"}]):
            name = service["name"]
            self.order.append(name)
            self.clients[name] = {
                "dbpath": service.get("dbpath", ""),
                "addresses": load_addresses(service),
            }
        self.modes: dict[str, str] = {}
        self.mail_accepts = True
        self.requests: list[dict] = []
        self.queries: list[dict] = []
        self.mails: list[dict] = []
        self.received: list[dict] = []
        self.probes = 0
        self.broken: list[dict] = []

    def mode(self, service: str) -> str:
        with self.lock:
            return self.modes.get(service, self.modes.get("*", "normal"))

    def clear(self) -> None:
        with self.lock:
            self.requests.clear()
            self.queries.clear()
            self.mails.clear()
            self.received.clear()
            self.broken.clear()
            self.probes = 0
            self.modes.clear()
            self.mail_accepts = True


def load_addresses(service: dict) -> list[dict]:
    if "addresses_file" in service:
        with open(service["addresses_file"], encoding="utf-8") as f:
            return list(json.load(f))
    return list(service.get("addresses", []))


class Listener:
    """One service on one Unix socket; a thread per connection."""

    def __init__(self, name: str, path: str, state: State, handler) -> None:
        self.name = name
        self.path = path
        self.state = state
        self.handler = handler
        self.sock: socket.socket | None = None
        self.lock = threading.Lock()

    def open(self) -> None:
        with self.lock:
            if self.sock is not None:
                return
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.bind(self.path)
            sock.listen(16)
            self.sock = sock
            threading.Thread(target=self._accept, args=(sock,), daemon=True,
                             name=f"accept-{self.name}").start()

    def close(self) -> None:
        with self.lock:
            sock, self.sock = self.sock, None
        if sock is None:
            return
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass

    def _accept(self, sock: socket.socket) -> None:
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            try:
                request = read_frame(conn)
            except FrameError as exc:
                with self.state.lock:
                    self.state.broken.append({"service": self.name, "error": str(exc)})
                log(f"{self.name}: broken request: {exc}")
                return
            except OSError:
                return
            mode = self.state.mode(self.name)
            reply = self.handler(self.name, request)
            if reply is None:
                return
            log(f"{self.name}: {request} -> {reply} ({mode})")
            try:
                if mode == "silent":
                    # Read until the client gives up and closes.
                    while conn.recv(4096):
                        pass
                elif mode == "garbage":
                    conn.sendall(struct.pack("<I", 9) + b"not json!")
                elif mode == "huge":
                    conn.sendall(struct.pack("<I", 0xFFFFFFF0) + b"{}")
                elif mode == "truncated":
                    conn.sendall(struct.pack("<I", 100) + b'{"DATA":')
                elif mode == "badtype":
                    payload = b'{"DATA":{"type":"text","value":5}}'
                    conn.sendall(struct.pack("<I", len(payload)) + payload)
                else:
                    conn.sendall(encode_message(reply))
            except OSError:
                pass


def exchange_handler(state: State):
    def handle(service: str, request: dict) -> dict | None:
        command = request.get("COMMAND", "")
        data = request.get("DATA", "")
        sync = request.get("SYNC", False)
        with state.lock:
            state.requests.append({"service": service, "fields": request})
            client = state.clients[service]
            if command == "QUERYADRESS":
                state.queries.append({"service": service, "data": data, "sync": sync})
        answer = ""
        if command == "DBPATH":
            answer = client["dbpath"]
        elif command == "VERSION":
            answer = state.version
        elif command == "ANYQUERY":
            answer = answer_query(state, service, client, data)
        if not sync:
            return None
        return {"COMMAND": command, "INDEX": -1, "DATA": answer, "SYNC": True}

    return handle


def answer_query(state: State, service: str, client: dict, data: str) -> str:
    parts = data.split("\x08")
    if len(parts) != 4 or parts[2] != "vds":
        return ""
    _dbpath, sql, _kind, result_path = parts
    if state.mode(service) == "empty":
        return ""
    match = SELECT_RE.match(sql)
    if not match or match.group(2).lower() != "adressen":
        return ""
    names = [n.strip() for n in match.group(1).split(",")]
    mode = state.mode(service)
    if mode == "noix":
        names = [n for n in names if n != "IX"]
    fields = [(n, *ADDRESS_FIELD_TYPES.get(n, DEFAULT_FIELD_TYPE)) for n in names]
    with state.lock:
        records = list(client["addresses"])
    data = write_table(fields, records)
    if mode == "corrupt":
        # The data file ends inside the last record.
        data = data[:-3]
    with open(result_path, "wb") as f:
        f.write(data)
    return structure_text(fields)


# --------------------------------------------------------------------------------------------
# Mail accounts. The suite reads the account file a mail names in "accounts" (the sending
# account first) when it takes the mail; the simulator reads it at that moment, so a test sees
# the file as the suite would have seen it even when the program removes it later.
#   one account per line (CR LF), 37 fields, each quoted with inner quotes doubled, a comma
#   after every field; %0 %n %c %% stand for NUL, LF, CR, "%", and %| for a quote in the
#   template columns 14 and 15. Column 18 is the identifier, 22 the address, 34 the name.

MAX_ACCOUNT_FILE = 4 * 1024 * 1024
ACCOUNT_COLUMNS = 37
CP1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def decode_cp1252(data: bytes) -> str:
    """Windows-1252 where every byte decodes: the five undefined bytes become the C1 control of
    the same value."""
    return "".join(chr(b) if b in CP1252_UNDEFINED else bytes([b]).decode("cp1252") for b in data)


def unescape_account_field(text: str, template: bool) -> str:
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "%" and i + 1 < len(text):
            n = text[i + 1]
            mapped = {"0": "\0", "n": "\n", "c": "\r", "%": "%"}.get(n)
            if mapped is None and n == "|" and template:
                mapped = '"'
            if mapped is not None:
                out.append(mapped)
                i += 2
                continue
        out.append(c)
        i += 1
    return "".join(out)


def split_account_lines(text: str) -> list[list[str]]:
    """The lines of an account file as lists of raw fields (quotes resolved, escapes kept)."""
    lines: list[list[str]] = []
    fields: list[str] = []
    field: list[str] = []
    started = in_quotes = False
    i = 0

    def end_field() -> None:
        nonlocal started
        fields.append("".join(field))
        field.clear()
        started = False

    while i <= len(text):
        c = text[i] if i < len(text) else "\n"
        if in_quotes:
            if c == '"' and text[i + 1:i + 2] == '"':
                field.append('"')
                i += 2
                continue
            if c == '"':
                in_quotes = False
            else:
                field.append(c)
            i += 1
            continue
        if c in "\r\n":
            if started or field:
                end_field()
            if fields:
                lines.append(fields)
            fields = []
            i += 2 if text[i:i + 2] == "\r\n" else 1
            continue
        if c == ",":
            end_field()
        elif c == '"' and not started:
            in_quotes = started = True
        else:
            field.append(c)
            started = True
        i += 1
    return lines


def read_account_file(path: str) -> dict:
    """What an account file named by a mail holds: its permission bits, its text and its
    accounts (identifier, name, address), the sending account first."""
    info: dict[str, Any] = {"path": path, "exists": False}
    if not path:
        return info
    try:
        mode = os.stat(path).st_mode
        if not stat.S_ISREG(mode):
            return info
        with open(path, "rb") as f:
            data = f.read(MAX_ACCOUNT_FILE + 1)
    except OSError:
        return info
    info["exists"] = True
    info["mode"] = f"{stat.S_IMODE(mode):04o}"
    if len(data) > MAX_ACCOUNT_FILE:
        info["error"] = "too large"
        return info
    text = data[3:].decode("utf-8", "replace") if data.startswith(b"\xef\xbb\xbf") \
        else decode_cp1252(data)
    info["text"] = text
    accounts = []
    for fields in split_account_lines(text):
        if len(fields) < ACCOUNT_COLUMNS:
            continue
        values = [unescape_account_field(v, i in (14, 15)) for i, v in enumerate(fields)]
        accounts.append({"identifier": values[18], "name": values[34], "email": values[22]})
    info["accounts"] = accounts
    return info


def mail_handler(state: State):
    def handle(service: str, request: dict) -> dict | None:
        action = request.get("Action")
        account_file = None
        if action == 3:
            account_file = read_account_file(str(request.get("accounts", "")))
        with state.lock:
            state.requests.append({"service": service, "fields": request})
            if action == -1:
                state.probes += 1
                ok = True
            elif action == 3:
                ok = state.mail_accepts
                if ok:
                    state.mails.append(request)
                    state.received.append({"fields": request, "account_file": account_file})
            else:
                ok = False
        return {"OK": ok}

    return handle


def render_mail(entry: dict) -> str:
    """A received mail as a mail program would show it: the header lines, the HTML body in a
    sandboxed frame (no scripts, nothing fetched), the plain alternative and the info part."""
    fields = entry["fields"]
    account_file = entry.get("account_file") or {}
    accounts = account_file.get("accounts") or []
    sender = accounts[0] if accounts else {}
    sender_text = (f'{sender.get("name", "")} <{sender.get("email", "")}>' if sender
                   else "(keine Accountdatei)")
    e = html.escape
    rows = [("Von", sender_text), ("An", fields.get("email", "")),
            ("Betreff", fields.get("subject", "")),
            ("Priorität", str(fields.get("MessagePriority", ""))),
            ("Gesendet", str(fields.get("ID", "")).replace("T", " ")),
            ("Accountdatei", f'{account_file.get("path", "")} '
                             f'(Rechte {account_file.get("mode", "-")})')]
    header = "".join(f"<tr><th>{e(k)}</th><td>{e(v)}</td></tr>" for k, v in rows)
    body = fields.get("body", "")
    return f"""<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>{e(fields.get("subject", ""))}</title>
<style>
body {{ font-family: sans-serif; margin: 0; background: #eef1f5; }}
.bar {{ background: #1f4e8c; color: white; padding: 10px 16px; font-weight: bold; }}
.mail {{ background: white; margin: 16px; border: 1px solid #c8ced8; border-radius: 4px; }}
table {{ border-collapse: collapse; margin: 12px 16px; font-size: 14px; }}
th {{ text-align: right; color: #5a6270; padding: 3px 12px 3px 0; font-weight: normal; }}
td {{ padding: 3px 0; }}
iframe {{ border: 0; border-top: 1px solid #dde2ea; width: 100%; height: 170px; }}
.plain {{ border-top: 1px solid #dde2ea; padding: 10px 16px; color: #444; font-size: 13px; }}
</style></head>
<body><div class="bar">officesim &ndash; Maildienst: empfangene Mail</div>
<div class="mail"><table>{header}</table>
<iframe sandbox srcdoc="{e(body, quote=True)}"></iframe>
<div class="plain"><b>Nur-Text:</b> {e(fields.get("plain", ""))}<br>
<b>Info:</b> {e(fields.get("infopart", ""))}</div></div>
</body></html>
"""


# --------------------------------------------------------------------------------------------
# Control interface


class Control(http.server.BaseHTTPRequestHandler):
    server_version = "officesim"
    sim: "Sim"

    def log_message(self, fmt: str, *args: Any) -> None:
        log("control: " + fmt % args)

    def _answer(self, status: int, obj: Any) -> None:
        body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self) -> None:
        state = self.sim.state
        match = re.fullmatch(r"/mail/(\d{1,6})\.html", self.path)
        if self.path == "/state":
            with state.lock:
                self._answer(200, {
                    "requests": state.requests, "queries": state.queries,
                    "mails": state.mails, "received": state.received, "probes": state.probes,
                    "broken": state.broken, "modes": state.modes,
                })
        elif match:
            with state.lock:
                index = int(match.group(1))
                entry = state.received[index] if index < len(state.received) else None
            if entry is None:
                self._answer(404, {"ok": False, "error": "no such mail"})
                return
            page = render_mail(entry).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
        else:
            self._answer(404, {"ok": False, "error": "unknown path"})

    def do_POST(self) -> None:
        length = int(self.headers.get("Content-Length", "0") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except json.JSONDecodeError:
            self._answer(400, {"ok": False, "error": "body is not JSON"})
            return
        state = self.sim.state
        if self.path == "/clear":
            state.clear()
            for listener in self.sim.listeners.values():
                listener.open()
        elif self.path == "/mode":
            service, mode = body.get("service", "*"), body.get("mode", "normal")
            if mode not in ("normal", "silent", "down", "garbage", "huge", "truncated",
                            "badtype", "empty", "noix", "corrupt"):
                self._answer(400, {"ok": False, "error": f"unknown mode {mode}"})
                return
            targets = list(self.sim.listeners) if service == "*" else [service]
            if any(t not in self.sim.listeners for t in targets):
                self._answer(400, {"ok": False, "error": f"unknown service {service}"})
                return
            with state.lock:
                for t in targets:
                    state.modes[t] = mode
            for t in targets:
                if mode == "down":
                    self.sim.listeners[t].close()
                else:
                    self.sim.listeners[t].open()
        elif self.path == "/client":
            service = body.get("service")
            with state.lock:
                if service not in state.clients:
                    self._answer(400, {"ok": False, "error": f"unknown service {service}"})
                    return
                if "dbpath" in body:
                    state.clients[service]["dbpath"] = body["dbpath"]
                if "addresses" in body:
                    state.clients[service]["addresses"] = list(body["addresses"])
        elif self.path == "/mail":
            with state.lock:
                state.mail_accepts = bool(body.get("accept", True))
        elif self.path == "/shutdown":
            self._answer(200, {"ok": True})
            threading.Thread(target=self.sim.stop, daemon=True).start()
            return
        else:
            self._answer(404, {"ok": False, "error": "unknown path"})
            return
        self._answer(200, {"ok": True})


class Sim:
    def __init__(self, args: argparse.Namespace, config: dict) -> None:
        self.state = State(config)
        self.socket_dir = os.path.abspath(args.socket_dir)
        self.temp_folder = os.path.abspath(args.temp_folder)
        self.services_file = os.path.join(self.temp_folder, SERVICES_FILE)
        self.write_services_file = not args.no_services_file
        self.listeners: dict[str, Listener] = {}
        handler = exchange_handler(self.state)
        for name in self.state.order:
            self.listeners[name] = Listener(name, os.path.join(self.socket_dir, name),
                                            self.state, handler)
        self.listeners["mail"] = Listener("mail", os.path.join(self.socket_dir, MAIL_SERVICE),
                                          self.state, mail_handler(self.state))
        Control.sim = self
        self.control = http.server.ThreadingHTTPServer((LOOPBACK, args.control_port), Control)
        self.control.daemon_threads = True
        self.done = threading.Event()

    def start(self) -> None:
        os.makedirs(self.socket_dir, exist_ok=True)
        os.makedirs(self.temp_folder, exist_ok=True)
        for listener in self.listeners.values():
            listener.open()
        if self.write_services_file:
            with open(self.services_file, "w", encoding="cp1252", newline="") as f:
                for name in self.state.order:
                    f.write(self.listeners[name].path + "\r\n")
        threading.Thread(target=self.control.serve_forever, daemon=True).start()
        ready = {
            "control": self.control.server_address[1],
            "services": [self.listeners[n].path for n in self.state.order],
            "mail": self.listeners["mail"].path,
            "services_file": self.services_file if self.write_services_file else "",
        }
        print("READY " + json.dumps(ready), flush=True)

    def stop(self) -> None:
        self.done.set()

    def cleanup(self) -> None:
        for listener in self.listeners.values():
            listener.close()
        if self.write_services_file:
            try:
                os.unlink(self.services_file)
            except FileNotFoundError:
                pass
        self.control.shutdown()
        self.control.server_close()


def write_client_list(path: str, texts: list[str]) -> None:
    """The suite's client list: a 32-bit little-endian count, then per client a
    32-bit little-endian length L and L bytes, of which the first 39 are the
    suite's own (zero here) and the rest the client's text in Windows-1252."""
    out = bytearray(struct.pack("<I", len(texts)))
    for text in texts:
        encoded = text.encode("cp1252")
        out += struct.pack("<I", 39 + len(encoded)) + bytes(39) + encoded
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, path)


def user_temp_folder() -> str:
    """Telquist's temporary folder for this user, found as the program finds it:
    $TELQUIST_TEMP_ROOT, else $XDG_RUNTIME_DIR when it is a private folder of the
    user, else "telquist-<uid>" below the system's temporary folder (created 0700,
    refused when it is a link or belongs to someone else); "DorvalisTempDir" below."""
    import stat
    import tempfile
    root = os.environ.get("TELQUIST_TEMP_ROOT", "")
    if not root:
        runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        if runtime:
            try:
                info = os.lstat(runtime)
                if stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid() \
                        and info.st_mode & 0o077 == 0:
                    root = runtime
            except OSError:
                pass
    if not root:
        root = os.path.join(tempfile.gettempdir(), f"telquist-{os.geteuid()}")
        try:
            os.mkdir(root, 0o700)
        except FileExistsError:
            pass
        info = os.lstat(root)
        if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid():
            raise OSError(f"{root} is not a private folder of this user")
        if info.st_mode & 0o077:
            os.chmod(root, 0o700)
    return os.path.join(os.path.abspath(root), "DorvalisTempDir")


def main(argv: list[str] | None = None) -> int:
    global VERBOSE
    p = argparse.ArgumentParser(description="Dorvalis office suite simulator")
    p.add_argument("--temp-folder",
                   help="where the list of exchange services is written "
                        "(default: Telquist's temporary folder of this user)")
    p.add_argument("--socket-dir", required=True, help="where the service sockets live")
    p.add_argument("--config", help="JSON file: version, services (name, dbpath, addresses)")
    p.add_argument("--install-dir",
                   help="write the suite's client list BASE.LST into this folder")
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--no-services-file", action="store_true")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)
    VERBOSE = args.verbose
    config: dict = {}
    try:
        if args.config:
            with open(args.config, encoding="utf-8") as f:
                config = json.load(f)
        if not args.temp_folder:
            args.temp_folder = user_temp_folder()
        sim = Sim(args, config)
        if args.install_dir:
            os.makedirs(args.install_dir, exist_ok=True)
            write_client_list(os.path.join(args.install_dir, "BASE.LST"),
                              [sim.state.clients[n]["dbpath"] + "[" + n + "]"
                               for n in sim.state.order])
        sim.start()
    except (OSError, ValueError, KeyError) as exc:
        print(f"officesim: cannot start: {exc}", file=sys.stderr, flush=True)
        return 2

    def watch_stdin() -> None:
        fd = sys.stdin.fileno()
        while True:
            try:
                if not os.read(fd, 4096):
                    break
            except OSError:
                break
        sim.stop()

    threading.Thread(target=watch_stdin, daemon=True).start()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: sim.stop())
    while not sim.done.wait(0.2):
        pass
    sim.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
