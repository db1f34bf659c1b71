"""The server side of HTTP/1.1 as the TR-064 and control ports need it: reading requests
(exact header bytes, keep-alive, chunked bodies), writing responses, and the router's
terse error page."""

from __future__ import annotations

import email.utils
from typing import Any, Callable
from urllib.parse import parse_qs, urlsplit

from .listener import Connection

HTTP_REASONS = {
    200: "OK", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
    404: "Not Found", 405: "Method Not Allowed", 500: "Internal Server Error",
    501: "Not Implemented", 503: "Service Unavailable",
}


def http_date() -> str:
    return email.utils.formatdate(usegmt=True)


def router_error_page(status: int, reason: str, detail: str = "ERR_NONE", text: str | None = None) -> bytes:
    """The router web server's terse HTML error page."""
    return (f"<HTML><HEAD><TITLE>{status} {reason} ({detail})</TITLE></HEAD>"
            f"<BODY><H1>{status} {reason}</H1><BR>{text or detail}<HR>"
            f"<B>Webserver</B> {http_date()}</BODY></HTML>").encode("ascii")


MAX_LINE = 65536
MAX_HEADER_BYTES = 262144
MAX_BODY = 16 * 1024 * 1024


class BadRequest(Exception):
    pass


class ClientGone(Exception):
    """The peer closed the connection in the middle of a request."""


class HttpRequest:
    def __init__(self, method: str, target: str, version: str,
                 headers: list[list[str]], body: bytes) -> None:
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers
        self.body = body
        parts = urlsplit(target)
        self.path = parts.path
        self.query = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}

    def header(self, name: str, default: str = "") -> str:
        lname = name.lower()
        for key, value in self.headers:
            if key.lower() == lname:
                return value
        return default

    def wants_close(self) -> bool:
        conn = self.header("Connection").lower()
        if self.version == "HTTP/1.0":
            return "keep-alive" not in conn
        return "close" in conn


class HttpResponse:
    def __init__(self, status: int, body: bytes = b"", headers: list[tuple[str, str]] | None = None,
                 reason: str | None = None, close: bool = False) -> None:
        self.status = status
        self.reason = reason or HTTP_REASONS.get(status, "Unknown")
        self.body = body
        self.headers = headers or []
        self.close = close

    def to_bytes(self) -> bytes:
        head = [f"HTTP/1.1 {self.status} {self.reason}"]
        head += [f"{name}: {value}" for name, value in self.headers]
        return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + self.body


def _read_line(rfile: Any) -> bytes:
    line = rfile.readline(MAX_LINE + 1)
    if len(line) > MAX_LINE:
        raise BadRequest("line too long")
    return line


def _read_exact(rfile: Any, n: int) -> bytes:
    data = rfile.read(n)
    if data is None or len(data) < n:
        raise ClientGone()
    return data


def read_request(rfile: Any, send_continue: Callable[[], None]) -> HttpRequest | None:
    """Reads one request; None on a clean end of the connection before it."""
    line = _read_line(rfile)
    while line in (b"\r\n", b"\n"):          # tolerated empty lines between requests
        line = _read_line(rfile)
    if not line:
        return None
    if not line.endswith(b"\n"):
        raise ClientGone()
    parts = line.decode("latin-1").rstrip("\r\n").split()
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise BadRequest("bad request line")
    method, target, version = parts
    headers: list[list[str]] = []
    total = 0
    while True:
        raw = _read_line(rfile)
        if not raw:
            raise ClientGone()
        total += len(raw)
        if total > MAX_HEADER_BYTES:
            raise BadRequest("headers too large")
        if raw in (b"\r\n", b"\n"):
            break
        text = raw.decode("latin-1").rstrip("\r\n")
        if text[:1] in (" ", "\t") and headers:          # obsolete line folding
            headers[-1][1] = (headers[-1][1] + " " + text.strip()).strip()
            continue
        name, sep, value = text.partition(":")
        if not sep or not name.strip():
            raise BadRequest("bad header line")
        headers.append([name.strip(), value.strip()])

    req = HttpRequest(method, target, version, headers, b"")
    if "100-continue" in req.header("Expect").lower():
        send_continue()
    if "chunked" in req.header("Transfer-Encoding").lower():
        chunks = []
        size_total = 0
        while True:
            size_line = _read_line(rfile)
            if not size_line:
                raise ClientGone()
            try:
                size = int(size_line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest("bad chunk size") from None
            if size == 0:
                while _read_line(rfile) not in (b"\r\n", b"\n", b""):
                    pass                                  # trailers are ignored
                break
            size_total += size
            if size_total > MAX_BODY:
                raise BadRequest("body too large")
            chunks.append(_read_exact(rfile, size))
            _read_line(rfile)                             # CR LF after the chunk
        req.body = b"".join(chunks)
    else:
        length_text = req.header("Content-Length")
        if length_text:
            try:
                length = int(length_text)
            except ValueError:
                raise BadRequest("bad Content-Length") from None
            if length < 0 or length > MAX_BODY:
                raise BadRequest("bad Content-Length")
            req.body = _read_exact(rfile, length)
    return req


def serve_http(conn: Connection, handle: Callable[[HttpRequest], HttpResponse],
               idle_timeout: float = 30.0) -> None:
    """Serves requests on one connection until it closes (keep-alive aware)."""
    sock = conn.sock
    sock.settimeout(idle_timeout)
    rfile = sock.makefile("rb")
    try:
        while True:
            try:
                req = read_request(rfile, lambda: sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n"))
            except BadRequest:
                resp = HttpResponse(400, router_error_page(400, "Bad Request"),
                                    [("Content-Type", "text/html"), ("Connection", "close")],
                                    close=True)
                resp.headers.append(("Content-Length", str(len(resp.body))))
                sock.sendall(resp.to_bytes())
                return
            except (ClientGone, OSError, ValueError):
                return
            if req is None:
                return
            resp = handle(req)
            close = resp.close or req.wants_close()
            if close and not any(k.lower() == "connection" for k, _ in resp.headers):
                resp.headers.append(("Connection", "close"))
            try:
                sock.sendall(resp.to_bytes())
            except OSError:
                return
            if close:
                return
    finally:
        try:
            rfile.close()
        except OSError:
            pass
