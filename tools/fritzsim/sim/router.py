"""The router's state that all services share: scenario data, call list and phone books,
the sids of the downloads, the login lockout, scripted faults, the request log and the dials."""

from __future__ import annotations

import base64
import datetime as dt
import itertools
import secrets
import threading
import time
from typing import Any

from .digest import DigestAuth
from .documents import CALLLIST_STYLES, check_phonebooks, normalize_call
from .http_server import HttpRequest
from .scenario import ConfigError


class Router:
    """Scenario data and run-time state, guarded by one lock."""

    def __init__(self, scenario: dict, user: str, password: str) -> None:
        self.lock = threading.RLock()
        self.scenario = scenario
        auth_cfg = scenario.get("auth", {})
        self.auth = DigestAuth(user, password, float(auth_cfg.get("nonce_lifetime_s", 300)))
        self.lockout_after = int(auth_cfg.get("lockout_after", 0))
        self.lockout_ms = int(auth_cfg.get("lockout_ms", 10000))
        self._failed_logins = 0
        self._lockout_until = 0.0
        self.session_lifetime_s = float(scenario.get("session_lifetime_s", 600))
        self.url_scheme = scenario.get("url_scheme", "same")
        if self.url_scheme not in ("same", "plain"):
            raise ConfigError('url_scheme must be "same" or "plain"')
        self.calllist_style = scenario.get("calllist_style", "router")
        if self.calllist_style not in CALLLIST_STYLES:
            raise ConfigError(f"calllist_style must be one of {', '.join(CALLLIST_STYLES)}")
        self.device = scenario.get("device", {})
        if self.device.get("description", "7590") not in ("7590", "minimal"):
            raise ConfigError('device.description must be "7590" or "minimal"')
        self.reverse_lookup = {str(k): str(v) for k, v in scenario.get("reverse_lookup", {}).items()}
        self.dial_cfg = scenario.get("dial", {})
        own_numbers = scenario.get("own_numbers", [])
        self.default_own = str(own_numbers[0]) if own_numbers else ""
        self.calls: list[list[tuple[str, str]]] = []
        self.calls_stamp = 0
        self.phonebooks: list[dict] = []
        self.set_calls(scenario.get("calllist", []))
        self.set_phonebooks(scenario.get("phonebooks", []))
        self.sessions: dict[str, float] = {}
        self.faults: list[dict] = []
        self.requests: list[dict] = []
        self.requests_cond = threading.Condition(self.lock)
        self._req_seq = itertools.count(1)
        self.dials: list[dict] = []
        self.started = time.time()
        self.ports: dict[str, int] = {}

    # -- data ------------------------------------------------------------
    def set_calls(self, calls: Any) -> None:
        if not isinstance(calls, list):
            raise ConfigError("calls must be a list")
        now = dt.datetime.now()
        built = [normalize_call(c, i, len(calls), now, self.default_own, self.calllist_style)
                 for i, c in enumerate(calls)]
        with self.lock:
            self.calls = built
            # The list's <timestamp> tells when it last changed; a client that hands it back
            # (timestamp=) learns whether anything is new.
            self.calls_stamp = max(int(time.time()), self.calls_stamp + 1)

    def add_call(self, spec: dict) -> list[tuple[str, str]]:
        """Puts a call that has just happened on top of the list, as the router does: newest
        first, with the next Id, dated now unless the call says otherwise."""
        with self.lock:
            ids = [int(v) for c in self.calls for n, v in c if n == "Id" and v.isdigit()]
            spec = dict(spec)
            spec.setdefault("id", max(ids, default=100) + 1)
            call = normalize_call(spec, 0, 1, dt.datetime.now(), self.default_own,
                                  self.calllist_style)
            self.calls.insert(0, call)
            self.calls_stamp = max(int(time.time()), self.calls_stamp + 1)
            return call

    def set_phonebooks(self, books: Any) -> None:
        books = check_phonebooks(books)
        with self.lock:
            self.phonebooks = books

    def phonebook(self, pbid: str) -> dict | None:
        with self.lock:
            for book in self.phonebooks:
                if str(book["id"]) == pbid:
                    return book
        return None

    # -- sessions --------------------------------------------------------
    def new_session(self) -> str:
        sid = secrets.token_hex(8)
        with self.lock:
            self.sessions[sid] = time.monotonic() + self.session_lifetime_s
        return sid

    def session_valid(self, sid: str) -> bool:
        with self.lock:
            expires = self.sessions.get(sid)
            return expires is not None and time.monotonic() < expires

    def expire_sessions(self) -> int:
        with self.lock:
            n = len(self.sessions)
            self.sessions.clear()
            return n

    # -- login lockout ---------------------------------------------------
    def locked_out(self) -> bool:
        with self.lock:
            return time.monotonic() < self._lockout_until

    def login_result(self, ok: bool) -> None:
        with self.lock:
            if ok:
                self._failed_logins = 0
                return
            self._failed_logins += 1
            if self.lockout_after > 0 and self._failed_logins >= self.lockout_after:
                self._failed_logins = 0
                self._lockout_until = time.monotonic() + self.lockout_ms / 1000.0

    # -- scripted faults -------------------------------------------------
    def add_fault(self, fault: dict) -> dict:
        if "code" not in fault and "http" not in fault:
            raise ConfigError('a fault needs "code" (SOAP error) or "http" (status)')
        entry = {"action": fault.get("action"), "path": fault.get("path"),
                 "code": int(fault["code"]) if "code" in fault else None,
                 "description": fault.get("description"),
                 "http": int(fault["http"]) if "http" in fault else None,
                 "count": int(fault.get("count", 1))}
        if entry["http"] is None:
            entry["http"] = 500
        with self.lock:
            self.faults.append(entry)
        return entry

    def take_fault(self, stage: str, action: str | None, path: str) -> dict | None:
        """Consumes one matching fault. Stage "http": plain HTTP errors that hit
        before authentication; stage "soap": SOAP faults after it."""
        with self.lock:
            for fault in self.faults:
                if fault["count"] == 0:
                    continue
                is_soap = fault["code"] is not None
                if (stage == "soap") != is_soap:
                    continue
                if fault["action"] and fault["action"] != action:
                    continue
                if fault["path"] and fault["path"] != path:
                    continue
                if fault["count"] > 0:
                    fault["count"] -= 1
                self.faults = [f for f in self.faults if f["count"] != 0]
                return dict(fault)
        return None

    # -- request log -----------------------------------------------------
    def record(self, req: HttpRequest, kind: str) -> dict:
        entry = {
            "seq": next(self._req_seq), "time": time.time(), "port": kind,
            "method": req.method, "path": req.target, "version": req.version,
            "headers": [list(h) for h in req.headers],
            "body": req.body.decode("utf-8", errors="replace"),
            "body_base64": base64.b64encode(req.body).decode("ascii"),
            "action": None, "authenticated": False, "status": None,
        }
        return entry

    def commit_record(self, entry: dict) -> None:
        with self.requests_cond:
            self.requests.append(entry)
            if len(self.requests) > 20000:
                del self.requests[:10000]
            self.requests_cond.notify_all()
