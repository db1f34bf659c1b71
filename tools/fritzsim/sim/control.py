"""The control interface: HTTP with JSON through which a test steers the simulator
(call events, transport faults, scripted TR-064 faults, data) and reads back what arrived."""

from __future__ import annotations

import base64
import json
import threading
import time
import traceback
from typing import Any, Callable

from .http_server import HttpRequest, HttpResponse, serve_http
from .listener import Connection, Listener
from .log import warn
from .monitor import CallMonitor, event_bytes, format_event
from .router import Router
from .scenario import ConfigError
from .scheduler import Scheduler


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
            ("POST", "/ring"): self.ring,
            ("POST", "/raw"): self.raw,
            ("POST", "/batch"): self.batch,
            ("POST", "/split"): self.split,
            ("POST", "/drop"): self.drop,
            ("POST", "/silent"): self.silent,
            ("POST", "/reboot"): self.reboot,
            ("POST", "/monitor/listen"): self.listen,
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

    def ring(self, req: HttpRequest, body: dict) -> dict:
        """A call from outside: the RING line goes to the monitor clients connected now (none
        while the program is away), and the call goes into the call list either way, answered
        (type 1) or not (type 2)."""
        remote = str(body.get("remote", ""))
        own = str(body.get("own", self.router.default_own))
        event = {"kind": "RING", "id": int(body.get("id", 0)), "remote": remote, "own": own,
                 "line": str(body.get("line", "SIP0"))}
        line = format_event(event)
        sent = self.monitor.send(line.encode("utf-8"))
        spec = {"type": 1 if body.get("answered", True) else 2, "remote": remote, "own": own,
                "duration": body.get("duration", 0)}
        for key in ("name", "device", "port", "numbertype"):
            if key in body:
                spec[key] = body[key]
        call = self.router.add_call(spec)
        return {"line": line, "clients": sent, "call": dict(call)}

    def raw(self, req: HttpRequest, body: dict) -> dict:
        if "base64" in body:
            data = base64.b64decode(body["base64"])
        elif "data" in body:
            data = str(body["data"]).encode("utf-8")
        else:
            raise ConfigError('raw needs "data" (text) or "base64"')
        repeat = int(body.get("repeat", 1))
        if repeat < 1:
            raise ConfigError("repeat must be at least 1")
        sent = self.monitor.send(data, split=bool(body.get("split")), split_at=body.get("split_at"),
                                 split_delay_ms=body.get("split_delay_ms", 50), repeat=repeat)
        return {"bytes": len(data) * repeat, "clients": sent}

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

    def listen(self, req: HttpRequest, body: dict) -> dict:
        return {"listening": self.monitor.listen(bool(body.get("on", True)))}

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
