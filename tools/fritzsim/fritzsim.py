#!/usr/bin/env python3
"""fritzsim - a FRITZ!Box router simulator for Telquist's integration tests and demos.

The simulator offers, on 127.0.0.1 only, the router services Telquist talks to:

* the call monitor (a TCP text stream, the router's port 1012), with scripted
  events and transport faults (split lines, batched lines, raw bytes, dropped
  connections, silence, a reboot that refuses connections for a while);
* TR-064 over plain HTTP (the router's port 49000) and over TLS (the router's
  "security port"): device and service descriptions, GetSecurityPort, the
  OnTel call list and phone book actions, the VoIP dial and hang-up actions,
  HTTP Digest authentication as the router does it, scripted SOAP faults and
  HTTP errors, and the call list and phone book downloads;
* a control interface (HTTP with JSON) through which a test injects call
  events and faults, replaces the call list and phone books and reads back
  every request that reached the TR-064 ports.

Start:  fritzsim.py --scenario FILE.json [--monitor-port N] [--tr064-port N]
                    [--tls-port N] [--control-port N] [--user U --password P]
                    [--exit-on-stdin-eof] [--verbose]

When all ports listen, one line is printed to stdout:
    READY {"monitor":P1,"tr064":P2,"tls":P3,"control":P4}
The program ends on SIGTERM/SIGINT, on POST /shutdown of the control
interface, or when stdin closes if --exit-on-stdin-eof is given.

Only the Python 3 standard library and the `openssl` command (for the
throw-away TLS certificate) are needed. See README.md beside this file.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from typing import Any, Callable

# The simulator runs from the source tree; it leaves no __pycache__ folders there.
sys.dont_write_bytecode = True

from sim.documents import build_calllist, build_phonebook, build_reverse_page  # noqa: E402
from sim.http_server import (HTTP_REASONS, HttpRequest, HttpResponse, http_date,  # noqa: E402
                             router_error_page, serve_http)
from sim.listener import LOOPBACK, Connection, Listener  # noqa: E402
from sim.log import log, set_verbose, warn  # noqa: E402
from sim.monitor import CallMonitor, event_bytes, format_event, set_default_own  # noqa: E402
from sim.router import Router  # noqa: E402
from sim.scenario import ConfigError, load_scenario  # noqa: E402
from sim.scheduler import Scheduler  # noqa: E402
from sim.services import (SERVICE_BY_CONTROL, SERVICE_BY_SCPD, SERVICES,  # noqa: E402
                          build_device_description, build_scpd)
from sim.soap import soap_arguments, soap_fault, soap_response  # noqa: E402

# ---------------------------------------------------------------------------
# TR-064 service (plain and TLS ports)
# ---------------------------------------------------------------------------

class Tr064:
    """Answers TR-064 requests the way the router does; records every request."""

    def __init__(self, router: Router, monitor: CallMonitor, scheduler: Scheduler) -> None:
        self.router = router
        self.monitor = monitor
        self.scheduler = scheduler
        self.tls_context: ssl.SSLContext | None = None
        self._dial_call: dict | None = None      # the monitor call opened by the last dial
        self._dial_lock = threading.Lock()

    # -- connection handlers ----------------------------------------------
    def serve_plain(self, conn: Connection) -> None:
        serve_http(conn, lambda req: self.handle(req, "plain"))

    def serve_tls(self, conn: Connection) -> None:
        assert self.tls_context is not None
        conn.sock.settimeout(10)
        try:
            tls = self.tls_context.wrap_socket(conn.sock, server_side=True, do_handshake_on_connect=False)
            conn.sock = tls
            tls.do_handshake()
        except (OSError, ssl.SSLError) as exc:
            log(f"TLS handshake failed: {exc}")
            return
        serve_http(conn, lambda req: self.handle(req, "tls"))

    # -- response helpers ---------------------------------------------------
    def _server_name(self) -> str:
        model = self.router.device.get("model", "FRITZ!Box 7590")
        firmware = self.router.device.get("firmware", "154.07.57")
        return f"{model} UPnP/1.0 AVM {model} {firmware}"

    def _response(self, status: int, body: bytes, content_type: str,
                  extra: list[tuple[str, str]] | None = None) -> HttpResponse:
        headers = list(extra or [])
        headers += [("DATE", http_date()), ("SERVER", self._server_name()),
                    ("CONNECTION", "keep-alive"), ("CONTENT-LENGTH", str(len(body))),
                    ("CONTENT-TYPE", content_type), ("EXT", "")]
        return HttpResponse(status, body, headers)

    def _xml(self, body: bytes, status: int = 200) -> HttpResponse:
        return self._response(status, body, 'text/xml; charset="utf-8"')

    def _fault(self, code: int, description: str | None = None, status: int = 500) -> HttpResponse:
        return self._xml(soap_fault(code, description), status)

    def _page(self, status: int, text: str | None = None,
              extra: list[tuple[str, str]] | None = None) -> HttpResponse:
        reason = HTTP_REASONS.get(status, "Error")
        return self._response(status, router_error_page(status, reason, text=text), "text/html", extra)

    def _unauthorized(self, stale: bool = False) -> HttpResponse:
        return self._page(401, extra=[("WWW-Authenticate", self.router.auth.challenge(stale))])

    def _http_fault(self, fault: dict) -> HttpResponse:
        status = fault["http"]
        if status == 401:
            return self._unauthorized()
        if status == 503:
            return self._page(503, "Auth. service is not available because of too many invalid "
                                   "authentication attempts")
        return self._page(status)

    def _base_url(self, kind: str) -> str:
        if kind == "tls" and self.router.url_scheme == "same":
            return f"https://{LOOPBACK}:{self.router.ports['tls']}"
        return f"http://{LOOPBACK}:{self.router.ports['tr064']}"

    # -- dispatch -----------------------------------------------------------
    def handle(self, req: HttpRequest, kind: str) -> HttpResponse:
        entry = self.router.record(req, kind)
        try:
            resp = self._dispatch(req, kind, entry)
        except Exception:
            warn("request failed:\n" + traceback.format_exc())
            resp = self._fault(820)
        entry["status"] = resp.status
        self.router.commit_record(entry)
        return resp

    def _dispatch(self, req: HttpRequest, kind: str, entry: dict) -> HttpResponse:
        action = None
        if req.method == "POST":
            soapaction = req.header("SOAPACTION").strip().strip('"')
            action = soapaction.rpartition("#")[2] if "#" in soapaction else None
            entry["action"] = action
        fault = self.router.take_fault("http", action, req.path)
        if fault:
            return self._http_fault(fault)
        if req.method == "GET":
            return self._get(req, kind, entry)
        if req.method != "POST":
            return self._page(501)
        return self._post(req, kind, entry)

    def _get(self, req: HttpRequest, kind: str, entry: dict) -> HttpResponse:
        if req.path == "/tr64desc.xml":
            return self._response(200, build_device_description(self.router.device), "text/xml")
        if req.path in SERVICE_BY_SCPD:
            return self._response(200, build_scpd(SERVICE_BY_SCPD[req.path]), "text/xml")
        if req.path.startswith("/reverse/"):
            return self._response(200, build_reverse_page(self.router.reverse_lookup,
                                                          req.path[len("/reverse/"):]),
                                  "text/html; charset=utf-8")
        if req.path in ("/calllist.lua", "/phonebook.lua"):
            sid = req.query.get("sid", "")
            if not self.router.session_valid(sid):
                return self._page(403)
            entry["authenticated"] = True
            if req.path == "/calllist.lua":
                with self.router.lock:
                    calls = list(self.router.calls)
                return self._response(200, build_calllist(calls, req.query), 'text/xml; charset="utf-8"')
            book = self.router.phonebook(req.query.get("pbid", ""))
            if book is None:
                return self._page(404)
            encoding = book.get("encoding", "utf-8")
            ctype = 'text/xml; charset="utf-8"' if encoding.lower() in ("utf-8", "utf8") else "text/xml"
            return self._response(200, build_phonebook(book), ctype)
        return self._page(404)

    def _post(self, req: HttpRequest, kind: str, entry: dict) -> HttpResponse:
        key = SERVICE_BY_CONTROL.get(req.path)
        if key is None:
            return self._page(404)
        service = SERVICES[key]
        soapaction = req.header("SOAPACTION").strip().strip('"')
        stype, _, action = soapaction.rpartition("#")
        if stype != service["type"] or action not in service["actions"]:
            return self._fault(401)
        needs_auth, _ = service["actions"][action]
        auth_header = req.header("Authorization")
        ok, stale = self.router.auth.check(req.method, req.target, auth_header)
        entry["authenticated"] = ok
        if needs_auth:
            if self.router.locked_out():
                return self._http_fault({"http": 503})
            if not ok:
                if auth_header and not stale:
                    self.router.login_result(False)
                return self._unauthorized(stale)
            self.router.login_result(True)
        fault = self.router.take_fault("soap", action, req.path)
        if fault:
            return self._fault(fault["code"], fault["description"], fault["http"])
        args = soap_arguments(req.body)
        return getattr(self, "_do_" + action.replace("-", "_"))(service, action, args, kind)

    # -- actions ------------------------------------------------------------
    def _do_GetSecurityPort(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        return self._xml(soap_response(svc["type"], action, [("NewSecurityPort", str(self.router.ports["tls"]))]))

    def _do_GetInfo(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        dev = self.router.device
        firmware = dev.get("firmware", "154.07.57")
        model = dev.get("model", "FRITZ!Box 7590")
        values = [("NewManufacturerName", "AVM"), ("NewManufacturerOUI", "00040E"),
                  ("NewModelName", model), ("NewDescription", f"{model} {firmware}"),
                  ("NewProductClass", "AVMFB"), ("NewSerialNumber", dev.get("serial", "3C3786A1B2C3")),
                  ("NewSoftwareVersion", firmware), ("NewHardwareVersion", model),
                  ("NewSpecVersion", "1.0"), ("NewProvisioningCode", ""),
                  ("NewUpTime", str(int(time.time() - self.router.started))), ("NewDeviceLog", "")]
        return self._xml(soap_response(svc["type"], action, values))

    def _do_GetCallList(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        url = f"{self._base_url(kind)}/calllist.lua?sid={self.router.new_session()}"
        return self._xml(soap_response(svc["type"], action, [("NewCallListURL", url)]))

    def _do_GetPhonebookList(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        with self.router.lock:
            ids = ",".join(str(b["id"]) for b in self.router.phonebooks)
        return self._xml(soap_response(svc["type"], action, [("NewPhonebookList", ids)]))

    def _do_GetPhonebook(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        if "NewPhonebookID" not in args:
            return self._fault(402)
        pbid = args["NewPhonebookID"].strip()
        book = self.router.phonebook(pbid)
        if book is None:
            return self._fault(713)
        url = f"{self._base_url(kind)}/phonebook.lua?sid={self.router.new_session()}&pbid={pbid}"
        return self._xml(soap_response(svc["type"], action, [
            ("NewPhonebookName", str(book.get("name", ""))),
            ("NewPhonebookExtraID", str(book.get("extra_id", ""))),
            ("NewPhonebookURL", url)]))

    def _do_X_AVM_DE_DialGetConfig(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        name = self.router.dial_cfg.get("phone_name", "FON1: Telefon")
        return self._xml(soap_response(svc["type"], action, [("NewX_AVM-DE_PhoneName", name)]))

    def _do_X_AVM_DE_DialNumber(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        number = args.get("NewX_AVM-DE_PhoneNumber", "")
        if not number.strip():
            return self._fault(402)
        with self.router.lock:
            self.router.dials.append({"time": time.time(), "action": "dial", "number": number, "port": kind})
        self._emit_dial_call(number)
        return self._xml(soap_response(svc["type"], action, []))

    def _do_X_AVM_DE_DialHangup(self, svc: dict, action: str, args: dict, kind: str) -> HttpResponse:
        with self.router.lock:
            self.router.dials.append({"time": time.time(), "action": "hangup", "number": "", "port": kind})
        with self._dial_lock:
            call, self._dial_call = self._dial_call, None
        if call is not None:
            self.monitor.send(format_event({"kind": "DISCONNECT", "id": call["id"], "seconds": 0}).encode())
        return self._xml(soap_response(svc["type"], action, []))

    def _emit_dial_call(self, number: str) -> None:
        """With "dial": {"monitor": true}, a dial shows as a CALL line like on the router."""
        cfg = self.router.dial_cfg
        if not cfg.get("monitor"):
            return
        event = {"kind": "CALL", "id": self.monitor.next_auto_id(), "ext": cfg.get("ext", "10"),
                 "own": cfg.get("own", self.router.default_own), "remote": number, "line": cfg.get("line", "SIP0")}
        with self._dial_lock:
            self._dial_call = event
        self.scheduler.call_later(float(cfg.get("delay_ms", 1000)) / 1000.0,
                                  lambda: self.monitor.send(format_event(event).encode()))


# ---------------------------------------------------------------------------
# Control interface
# ---------------------------------------------------------------------------

class Control:
    """Local HTTP/JSON interface through which tests steer the simulator."""

    def __init__(self, router: Router, monitor: CallMonitor, plain: Listener, tls: Listener,
                 scheduler: Scheduler, stop: threading.Event) -> None:
        self.router = router
        self.monitor = monitor
        self.plain = plain
        self.tls = tls
        self.scheduler = scheduler
        self.stop = stop
        self.routes: dict[tuple[str, str], Callable[[HttpRequest, dict], Any]] = {
            ("GET", "/"): self.index,
            ("POST", "/call"): self.call,
            ("POST", "/raw"): self.raw,
            ("POST", "/batch"): self.batch,
            ("POST", "/split"): self.split,
            ("POST", "/drop"): self.drop,
            ("POST", "/silent"): self.silent,
            ("POST", "/reboot"): self.reboot,
            ("POST", "/fault"): self.fault,
            ("GET", "/faults"): self.faults,
            ("POST", "/calllist"): self.calllist,
            ("POST", "/phonebooks"): self.phonebooks,
            ("POST", "/sessions/expire"): self.expire_sessions,
            ("GET", "/requests"): self.requests,
            ("POST", "/requests/clear"): self.clear_requests,
            ("GET", "/dials"): self.dials,
            ("GET", "/monitor"): self.monitor_state,
            ("POST", "/shutdown"): self.shutdown,
        }

    def serve(self, conn: Connection) -> None:
        serve_http(conn, self.handle, idle_timeout=120.0)

    def handle(self, req: HttpRequest) -> HttpResponse:
        route = self.routes.get((req.method, req.path))
        if route is None:
            known = any(path == req.path for _, path in self.routes)
            return self._json({"ok": False, "error": f"no route {req.method} {req.path}"}, 405 if known else 404)
        try:
            body = json.loads(req.body.decode("utf-8")) if req.body.strip() else {}
            if not isinstance(body, dict):
                raise ConfigError("the request body must be a JSON object")
            result = route(req, body)
        except (ConfigError, ValueError, TypeError, KeyError, json.JSONDecodeError) as exc:
            return self._json({"ok": False, "error": f"{type(exc).__name__}: {exc}"}, 400)
        except Exception as exc:
            warn("control request failed:\n" + traceback.format_exc())
            return self._json({"ok": False, "error": str(exc)}, 500)
        result = dict(result or {})
        result.setdefault("ok", True)
        return self._json(result, 200)

    @staticmethod
    def _json(obj: Any, status: int) -> HttpResponse:
        body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        return HttpResponse(status, body, [("Content-Type", "application/json; charset=utf-8"),
                                           ("Content-Length", str(len(body)))])

    # -- monitor --------------------------------------------------------------
    def index(self, req: HttpRequest, body: dict) -> dict:
        return {"routes": sorted(f"{m} {p}" for m, p in self.routes), "ports": self.router.ports}

    def call(self, req: HttpRequest, body: dict) -> dict:
        line = format_event(body)
        sent = self.monitor.send(line.encode("utf-8"), split=bool(body.get("split")),
                                 split_at=body.get("split_at"), split_delay_ms=body.get("split_delay_ms", 50))
        return {"line": line, "clients": sent}

    def raw(self, req: HttpRequest, body: dict) -> dict:
        if "base64" in body:
            data = base64.b64decode(body["base64"])
        elif "data" in body:
            data = str(body["data"]).encode("utf-8")
        else:
            raise ConfigError('raw needs "data" (text) or "base64"')
        sent = self.monitor.send(data, split=bool(body.get("split")), split_at=body.get("split_at"),
                                 split_delay_ms=body.get("split_delay_ms", 50))
        return {"bytes": len(data), "clients": sent}

    def batch(self, req: HttpRequest, body: dict) -> dict:
        events = body.get("events")
        if not isinstance(events, list) or not events:
            raise ConfigError('batch needs a non-empty "events" list')
        data = b"".join(event_bytes(e) for e in events)
        sent = self.monitor.send(data, split=bool(body.get("split")), split_at=body.get("split_at"),
                                 split_delay_ms=body.get("split_delay_ms", 50))
        return {"data": data.decode("utf-8", errors="replace"), "clients": sent}

    def split(self, req: HttpRequest, body: dict) -> dict:
        self.monitor.split_next(body.get("at"), float(body.get("delay_ms", 50)))
        return {}

    def drop(self, req: HttpRequest, body: dict) -> dict:
        return {"dropped": self.monitor.drop()}

    def silent(self, req: HttpRequest, body: dict) -> dict:
        self.monitor.silent = bool(body.get("on", True))
        return {"silent": self.monitor.silent}

    def reboot(self, req: HttpRequest, body: dict) -> dict:
        ms = float(body.get("ms", 1500))
        if ms < 0:
            raise ConfigError("ms must not be negative")
        whole = bool(body.get("all", False))
        self.monitor.reboot(ms, [self.plain, self.tls] if whole else None)
        return {"ms": ms, "all": whole}

    def monitor_state(self, req: HttpRequest, body: dict) -> dict:
        if "wait_clients" in req.query:
            self.monitor.wait_clients(int(req.query["wait_clients"]),
                                      float(req.query.get("timeout_ms", 5000)) / 1000.0)
        return {"clients": self.monitor.client_count(), "listening": self.monitor.listener.listening,
                "silent": self.monitor.silent, "dropped_while_silent": self.monitor.dropped_while_silent,
                "port": self.monitor.listener.port}

    # -- TR-064 ---------------------------------------------------------------
    def fault(self, req: HttpRequest, body: dict) -> dict:
        if body.get("clear"):
            with self.router.lock:
                self.router.faults.clear()
            return {"faults": []}
        return {"fault": self.router.add_fault(body)}

    def faults(self, req: HttpRequest, body: dict) -> dict:
        with self.router.lock:
            return {"faults": [dict(f) for f in self.router.faults]}

    def calllist(self, req: HttpRequest, body: dict) -> dict:
        self.router.set_calls(body.get("calls", []))
        return {"calls": len(self.router.calls)}

    def phonebooks(self, req: HttpRequest, body: dict) -> dict:
        self.router.set_phonebooks(body.get("phonebooks", []))
        return {"phonebooks": [str(b["id"]) for b in self.router.phonebooks]}

    def expire_sessions(self, req: HttpRequest, body: dict) -> dict:
        return {"expired": self.router.expire_sessions()}

    def requests(self, req: HttpRequest, body: dict) -> dict:
        cond = self.router.requests_cond
        with cond:
            if "wait_count" in req.query:
                want = int(req.query["wait_count"])
                deadline = time.monotonic() + float(req.query.get("timeout_ms", 5000)) / 1000.0
                while len(self.router.requests) < want:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    cond.wait(left)
            return {"requests": list(self.router.requests)}

    def clear_requests(self, req: HttpRequest, body: dict) -> dict:
        with self.router.requests_cond:
            n = len(self.router.requests)
            self.router.requests.clear()
        return {"cleared": n}

    def dials(self, req: HttpRequest, body: dict) -> dict:
        with self.router.lock:
            return {"dials": list(self.router.dials)}

    def shutdown(self, req: HttpRequest, body: dict) -> dict:
        self.scheduler.call_later(0.1, self.stop.set)
        return {}


# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------

def make_certificate(folder: str) -> tuple[str, str]:
    """A throw-away self-signed certificate for the TLS port."""
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=fritz.box",
                    "-days", "2", "-keyout", key, "-out", cert],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60)
    return cert, key


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description="FRITZ!Box router simulator (loopback only)")
    p.add_argument("--scenario", required=True, help="scenario JSON file")
    p.add_argument("--monitor-port", type=int, default=0, help="call monitor port (0: any free)")
    p.add_argument("--tr064-port", type=int, default=0, help="plain TR-064 port (0: any free)")
    p.add_argument("--tls-port", type=int, default=0, help="TLS (security) port (0: any free)")
    p.add_argument("--control-port", type=int, default=0, help="control interface port (0: any free)")
    p.add_argument("--user", help="TR-064 user name (overrides the scenario)")
    p.add_argument("--password", help="TR-064 password (overrides the scenario)")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="end when stdin is closed")
    p.add_argument("--verbose", action="store_true", help="log to stderr")
    return p.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    set_verbose(args.verbose)
    try:
        scenario = load_scenario(args.scenario)
        creds = scenario.get("credentials", {})
        user = args.user if args.user is not None else str(creds.get("user", ""))
        password = args.password if args.password is not None else str(creds.get("password", ""))
        router = Router(scenario, user, password)
        set_default_own(router.default_own)
        monitor_cfg = scenario.get("monitor", {})
        for item in monitor_cfg.get("on_connect", []) + monitor_cfg.get("on_start", []):
            event_bytes(item)                    # a bad schedule fails now, not mid-run
            float(item.get("at_ms", 0))
    except (OSError, ValueError, TypeError, AttributeError, ConfigError) as exc:
        warn(f"cannot load scenario {args.scenario}: {exc}")
        return 2

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    tmpdir = tempfile.mkdtemp(prefix="fritzsim-")
    scheduler = Scheduler()
    listeners: list[Listener] = []
    try:
        try:
            cert, key = make_certificate(tmpdir)
        except (OSError, subprocess.SubprocessError) as exc:
            warn(f"cannot create the TLS certificate with openssl: {exc}")
            return 2
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)

        monitor = CallMonitor(args.monitor_port, scheduler, scenario.get("monitor", {}))
        tr064 = Tr064(router, monitor, scheduler)
        tr064.tls_context = context
        plain = Listener("tr064", args.tr064_port, tr064.serve_plain)
        tls = Listener("tls", args.tls_port, tr064.serve_tls)
        control = Control(router, monitor, plain, tls, scheduler, stop)
        control_listener = Listener("control", args.control_port, control.serve)
        for listener in (monitor.listener, plain, tls, control_listener):
            try:
                listener.open()
            except OSError as exc:
                warn(f"cannot listen for {listener.name} on {LOOPBACK}:{listener.port}: {exc}")
                return 2
            listeners.append(listener)
        router.ports = {"monitor": monitor.listener.port, "tr064": plain.port,
                        "tls": tls.port, "control": control_listener.port}

        if args.exit_on_stdin_eof:
            def watch_stdin() -> None:
                # os.read on the descriptor: a daemon thread blocked inside the
                # buffered sys.stdin object would abort the interpreter at exit.
                fd = sys.stdin.fileno()
                try:
                    while os.read(fd, 4096):
                        pass
                except OSError:
                    pass
                stop.set()
            threading.Thread(target=watch_stdin, name="stdin", daemon=True).start()

        monitor.start_schedule()
        sys.stdout.write("READY " + json.dumps(router.ports, separators=(",", ":")) + "\n")
        sys.stdout.flush()
        # Poll instead of stop.wait(): the signal handlers call stop.set() on
        # this thread, which would deadlock inside Event.wait()'s own lock.
        while not stop.is_set():
            time.sleep(0.1)
        log("shutting down")
        return 0
    finally:
        scheduler.stop()
        for listener in listeners:
            try:
                listener.close()
            except OSError:
                pass
        shutil.rmtree(tmpdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
