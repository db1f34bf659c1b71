"""The TR-064 service on the plain and the TLS port: descriptions, SOAP actions with
Digest authentication, scripted faults, the downloads, and the record of every request."""

from __future__ import annotations

import ssl
import threading
import time
import traceback

from .documents import build_calllist, build_phonebook, build_reverse_page
from .http_server import (HTTP_REASONS, HttpRequest, HttpResponse, http_date, router_error_page,
                          serve_http)
from .listener import LOOPBACK, Connection
from .log import log, warn
from .monitor import CallMonitor, format_event
from .router import Router
from .scheduler import Scheduler
from .services import (SERVICE_BY_CONTROL, SERVICE_BY_SCPD, SERVICES, build_device_description, build_scpd,
                       build_igd_description, scpd_missing)
from .digest import REALM
from .soap import soap_arguments, soap_auth_header, soap_fault, soap_header_login, soap_response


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
        if req.path == "/igddesc.xml":
            return self._response(200, build_igd_description(self.router.device), "text/xml")
        if req.path in SERVICE_BY_SCPD and not scpd_missing(self.router.device, req.path):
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
                    calls, stamp = list(self.router.calls), self.router.calls_stamp
                return self._response(200, build_calllist(calls, req.query, stamp, self.router.calllist_style),
                                      'text/xml; charset="utf-8"')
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
        if stype != service["type"] or not service["actions"].get(action):
            return self._fault(401)
        needs_auth, _ = service["actions"][action]
        auth_header = req.header("Authorization")
        ok, stale = self.router.auth.check(req.method, req.target, auth_header)
        entry["authenticated"] = ok
        login = soap_header_login(req.body) if not auth_header else None
        next_challenge = ""
        if needs_auth:
            if self.router.locked_out():
                return self._http_fault({"http": 503})
            if login is not None:
                ok, next_challenge = self._soap_login(login)
                entry["authenticated"] = ok
                if not ok:
                    return self._xml(soap_fault(503, header=next_challenge), 500)
            elif not ok:
                if auth_header and not stale:
                    self.router.login_result(False)
                return self._unauthorized(stale)
            self.router.login_result(True)
        fault = self.router.take_fault("soap", action, req.path)
        if fault:
            return self._fault(fault["code"], fault["description"], fault["http"])
        args = soap_arguments(req.body)
        resp = getattr(self, "_do_" + action.replace("-", "_"))(service, action, args, kind)
        return self._with_soap_header(resp, next_challenge)

    def _soap_login(self, login: dict) -> tuple[bool, str]:
        """The login in the SOAP header. InitChallenge gets a Challenge with a nonce (and the
        fault 503 "Auth. failed"), a right ClientAuth the action's answer with a NextChallenge,
        a wrong one counts as a failed login."""
        if login["kind"] == "ClientAuth":
            if self.router.auth.check_soap(login.get("UserID", ""), login.get("Nonce", ""),
                                           login.get("Auth", ""), login.get("Realm", "")):
                return True, soap_auth_header("NextChallenge", "Authenticated", self.router.auth.new_nonce(), REALM)
            self.router.login_result(False)
        return False, soap_auth_header("Challenge", "Unauthenticated", self.router.auth.new_nonce(), REALM)

    def _with_soap_header(self, resp: HttpResponse, header: str) -> HttpResponse:
        if not header or b"<s:Body>" not in resp.body:
            return resp
        body = resp.body.replace(b"<s:Body>", f"<s:Header>\n{header}</s:Header>\n<s:Body>".encode(), 1)
        headers = [(n, str(len(body)) if n == "CONTENT-LENGTH" else v) for n, v in resp.headers]
        return HttpResponse(resp.status, body, headers)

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
