"""HTTP Digest authentication as the router does it: nonces, the challenge header and
the check of an Authorization header (MD5, MD5-sess, qop=auth or none)."""

from __future__ import annotations

import hashlib
import hmac
import re
import secrets
import threading
import time

REALM = "F!Box SOAP-Auth"

_AUTH_PARAM = re.compile(r'\s*([A-Za-z0-9_\-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))\s*(?:,|$)')


def parse_digest(header: str) -> dict[str, str] | None:
    scheme, _, rest = header.strip().partition(" ")
    if scheme.lower() != "digest":
        return None
    params: dict[str, str] = {}
    pos = 0
    while pos < len(rest):
        m = _AUTH_PARAM.match(rest, pos)
        if not m or m.end() == pos:
            break
        value = m.group(2) if m.group(2) is not None else m.group(3)
        params[m.group(1).lower()] = re.sub(r"\\(.)", r"\1", value)
        pos = m.end()
    return params


def _md5(text: str) -> str:
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class DigestAuth:
    """Issues nonces and checks Authorization headers (MD5, qop=auth)."""

    def __init__(self, user: str, password: str, nonce_lifetime_s: float) -> None:
        self.user = user
        self.password = password
        self.nonce_lifetime_s = nonce_lifetime_s
        self._nonces: dict[str, float] = {}
        self._lock = threading.Lock()

    def new_nonce(self) -> str:
        nonce = secrets.token_hex(8).upper()
        now = time.monotonic()
        with self._lock:
            for old in [n for n, t in self._nonces.items() if now - t > self.nonce_lifetime_s]:
                del self._nonces[old]
            self._nonces[nonce] = now
        return nonce

    def _nonce_fresh(self, nonce: str) -> bool:
        with self._lock:
            issued = self._nonces.get(nonce)
        return issued is not None and time.monotonic() - issued <= self.nonce_lifetime_s

    def check_soap(self, user: str, nonce: str, auth: str, realm: str) -> bool:
        """The login in the SOAP header (ClientAuth): Auth = MD5(MD5(user:realm:password):nonce)
        with a nonce the router handed out."""
        if user != self.user or realm != REALM or not self._nonce_fresh(nonce):
            return False
        expected = _md5(f"{_md5(f'{self.user}:{REALM}:{self.password}')}:{nonce}")
        return hmac.compare_digest(expected, auth.lower())

    def challenge(self, stale: bool = False) -> str:
        nonce = self.new_nonce()
        value = f'Digest realm="{REALM}", nonce="{nonce}", algorithm=MD5, qop="auth"'
        return value + (", stale=TRUE" if stale else "")

    def check(self, method: str, target: str, header: str) -> tuple[bool, bool]:
        """Returns (authenticated, stale): stale means right credentials, old nonce."""
        params = parse_digest(header) if header else None
        if not params:
            return False, False
        needed = ("username", "realm", "nonce", "uri", "response")
        if any(k not in params for k in needed):
            return False, False
        if params["realm"] != REALM or params["uri"] != target or params["username"] != self.user:
            return False, False
        algorithm = params.get("algorithm", "MD5").upper()
        ha1 = _md5(f"{self.user}:{REALM}:{self.password}")
        if algorithm == "MD5-SESS":
            ha1 = _md5(f"{ha1}:{params['nonce']}:{params.get('cnonce', '')}")
        elif algorithm != "MD5":
            return False, False
        ha2 = _md5(f"{method}:{params['uri']}")
        qop = params.get("qop")
        if qop:
            if qop != "auth" or "nc" not in params or "cnonce" not in params:
                return False, False
            expected = _md5(f"{ha1}:{params['nonce']}:{params['nc']}:{params['cnonce']}:{qop}:{ha2}")
        else:
            expected = _md5(f"{ha1}:{params['nonce']}:{ha2}")
        if not hmac.compare_digest(expected, params["response"].lower()):
            return False, False
        with self._lock:
            issued = self._nonces.get(params["nonce"])
        if issued is None or time.monotonic() - issued > self.nonce_lifetime_s:
            return False, True
        return True, False
