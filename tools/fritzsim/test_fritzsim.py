"""Tests of the router simulator (fritzsim.py).

Run from the repository root:
    python3 -m unittest discover -s tools/fritzsim -p 'test_*.py'

Every test talks to a simulator started as a subprocess, over loopback, with
the standard library's socket, http.client and ssl modules. The Digest
computation below is written here independently of the simulator's own.
"""

from __future__ import annotations

import base64
import glob
import hashlib
import http.client
import json
import os
import re
import secrets
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
FRITZSIM = os.path.join(HERE, "fritzsim.py")
DEMO = os.path.join(HERE, "scenarios", "demo.json")

USER = "tester"
PASSWORD = "Geheim-123"
REALM = "F!Box SOAP-Auth"
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
ONTEL = "urn:dslforum-org:service:X_AVM-DE_OnTel:1"
VOIP = "urn:dslforum-org:service:X_VoIP:1"
DEVINFO = "urn:dslforum-org:service:DeviceInfo:1"

TEST_SCENARIO = {
    "credentials": {"user": USER, "password": PASSWORD},
    "own_numbers": ["4711", "4712"],
    "calllist": [
        {"type": 1, "remote": "0221123456", "own": "4711", "name": "Anna Schäfer",
         "device": "Empfang", "port": "10", "date": "14.03.24 10:15", "duration": 125},
        {"type": 2, "remote": "", "own": "4712", "date": "14.03.24 09:02", "numbertype": "isdn"},
        {"type": 3, "remote": "0301234567", "own": "4711", "date": "13.03.24 17:45", "duration": 30,
         "numbertype": "pots"},
    ],
    "phonebooks": [
        {"id": 0, "name": "Telefonbuch", "contacts": [
            {"name": "Alle (Rundruf)", "numbers": [{"number": "**9", "type": "intern"}]},
            {"name": "Jürgen Weiß", "numbers": [{"number": "08912345678", "type": "home", "prio": 1},
                                                {"number": "01701234567", "type": "mobile", "prio": 0}]},
        ]},
        {"id": 1, "name": "Altes Buch", "encoding": "iso-8859-1", "style": "legacy", "contacts": [
            {"name": "Bäckerei Köhler", "numbers": [{"number": "0711765432", "type": "work"}]},
        ]},
    ],
}


# ---------------------------------------------------------------------------
# Helpers
# ---------------------------------------------------------------------------

class Simulator:
    """A running fritzsim subprocess with its ports."""

    def __init__(self, scenario: dict, tmpdir: str, extra: list[str] | None = None) -> None:
        self.tmpdir = tmpdir
        path = os.path.join(tmpdir, f"scenario-{secrets.token_hex(4)}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(scenario, f, ensure_ascii=False)
        env = dict(os.environ, TMPDIR=tmpdir)
        self.stderr = open(os.path.join(tmpdir, "stderr.txt"), "ab")
        self.proc = subprocess.Popen(
            [sys.executable, FRITZSIM, "--scenario", path, "--exit-on-stdin-eof"] + (extra or []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        line = self._read_line(timeout=30)
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError(f"simulator did not start: {line!r}")
        self.ports = json.loads(line[len("READY "):])

    def _read_line(self, timeout: float) -> str:
        fd = self.proc.stdout.fileno()
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 1)
            if not chunk:
                break
            data += chunk
        return data.decode("utf-8", errors="replace")

    def stop(self) -> int:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.stderr.close()
        return self.proc.returncode

    # -- control interface ---------------------------------------------------
    def control(self, method: str, path: str, body: dict | None = None) -> dict:
        conn = http.client.HTTPConnection("127.0.0.1", self.ports["control"], timeout=15)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
            resp = conn.getresponse()
            result = json.loads(resp.read())
            if resp.status != 200:
                raise AssertionError(f"control {method} {path}: {resp.status} {result}")
            return result
        finally:
            conn.close()


def envelope(action: str, service: str, args: str = "") -> bytes:
    return ('<?xml version="1.0"?>\r\n'
            f'<s:Envelope s:encodingStyle="{SOAP_ENC}" xmlns:s="{SOAP_NS}">\r\n<s:Body>\r\n'
            f'<u:{action} xmlns:u="{service}">{args}</u:{action}>\r\n</s:Body>\r\n</s:Envelope>').encode()


def parse_challenge(value: str) -> dict[str, str]:
    assert value.startswith("Digest "), value
    return {k.lower(): v1 or v2 for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', value[7:])}


def digest_header(challenge: dict[str, str], method: str, uri: str, user: str = USER,
                  password: str = PASSWORD, nc: int = 1, cnonce: str | None = None) -> str:
    """RFC 7616 Digest response (MD5, qop=auth), computed independently of the simulator."""
    cnonce = cnonce or secrets.token_hex(8)
    h = lambda s: hashlib.md5(s.encode()).hexdigest()
    ha1 = h(f"{user}:{challenge['realm']}:{password}")
    ha2 = h(f"{method}:{uri}")
    ncv = f"{nc:08x}"
    response = h(f"{ha1}:{challenge['nonce']}:{ncv}:{cnonce}:auth:{ha2}")
    return (f'Digest username="{user}", realm="{challenge["realm"]}", nonce="{challenge["nonce"]}", '
            f'uri="{uri}", algorithm=MD5, qop=auth, nc={ncv}, cnonce="{cnonce}", response="{response}"')


def soap_value(body: bytes, name: str) -> str:
    root = ET.fromstring(body)
    for elem in root.iter():
        if elem.tag.rpartition("}")[2] == name:
            return elem.text or ""
    raise AssertionError(f"{name} not in {body!r}")


def unverified_context() -> ssl.SSLContext:
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class SimTestCase(unittest.TestCase):
    """Starts one simulator for the class; resets its run-time state per test."""

    scenario: dict = TEST_SCENARIO

    @classmethod
    def setUpClass(cls) -> None:
        cls.tmpdir = tempfile.mkdtemp(prefix="fritzsim-test-")
        cls.sim = Simulator(cls.scenario, cls.tmpdir)
        cls.ports = cls.sim.ports

    @classmethod
    def tearDownClass(cls) -> None:
        cls.sim.stop()
        shutil.rmtree(cls.tmpdir, ignore_errors=True)

    def setUp(self) -> None:
        self.sim.control("POST", "/requests/clear")
        self.sim.control("POST", "/fault", {"clear": True})
        self.sim.control("POST", "/silent", {"on": False})
        self.sim.control("POST", "/drop")

    # -- TR-064 helpers --------------------------------------------------------
    def connection(self, tls: bool = False) -> http.client.HTTPConnection:
        if tls:
            return http.client.HTTPSConnection("127.0.0.1", self.ports["tls"], timeout=10,
                                               context=unverified_context())
        return http.client.HTTPConnection("127.0.0.1", self.ports["tr064"], timeout=10)

    def post(self, conn: http.client.HTTPConnection, path: str, service: str, action: str,
             args: str = "", auth: str | None = None) -> tuple[int, dict, bytes]:
        headers = {"SOAPACTION": f"{service}#{action}", "Content-Type": 'text/xml;charset="utf-8"'}
        if auth:
            headers["Authorization"] = auth
        conn.request("POST", path, body=envelope(action, service, args), headers=headers)
        resp = conn.getresponse()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()

    def authed_post(self, path: str, service: str, action: str, args: str = "",
                    tls: bool = False) -> tuple[int, dict, bytes]:
        """One action with the usual challenge round trip on one connection."""
        conn = self.connection(tls)
        try:
            status, headers, _ = self.post(conn, path, service, action, args)
            self.assertEqual(status, 401)
            challenge = parse_challenge(headers["www-authenticate"])
            return self.post(conn, path, service, action, args, digest_header(challenge, "POST", path))
        finally:
            conn.close()

    def get(self, url: str) -> tuple[int, dict, bytes]:
        parts = urlsplit(url)
        if parts.scheme == "https":
            conn = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=10,
                                               context=unverified_context())
        else:
            conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
        try:
            conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    # -- monitor helpers ---------------------------------------------------------
    def monitor_client(self) -> socket.socket:
        before = self.sim.control("GET", "/monitor")["clients"]
        sock = socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=5)
        state = self.sim.control("GET", f"/monitor?wait_clients={before + 1}&timeout_ms=3000")
        self.assertEqual(state["clients"], before + 1)
        self.addCleanup(sock.close)
        return sock

    @staticmethod
    def recv_exactly(sock: socket.socket, n: int) -> bytes:
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data


# ---------------------------------------------------------------------------
# TR-064
# ---------------------------------------------------------------------------

class Tr064Tests(SimTestCase):

    def test_security_port_without_auth(self):
        conn = self.connection()
        status, headers, body = self.post(conn, "/upnp/control/deviceinfo", DEVINFO, "GetSecurityPort")
        conn.close()
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b'<?xml version="1.0"?>\n<s:Envelope '))
        root = ET.fromstring(body)
        self.assertEqual(root.tag, f"{{{SOAP_NS}}}Envelope")
        self.assertEqual(root.get(f"{{{SOAP_NS}}}encodingStyle"), SOAP_ENC)
        response = root.find(f"{{{SOAP_NS}}}Body/{{{DEVINFO}}}GetSecurityPortResponse")
        self.assertIsNotNone(response)
        self.assertEqual(response.findtext("NewSecurityPort"), str(self.ports["tls"]))

    def test_digest_round_trip(self):
        path = "/upnp/control/x_contact"
        conn = self.connection()
        status, headers, body = self.post(conn, path, ONTEL, "GetCallList")
        self.assertEqual(status, 401)
        challenge = parse_challenge(headers["www-authenticate"])
        self.assertEqual(challenge["realm"], REALM)
        self.assertEqual(challenge["qop"], "auth")
        self.assertEqual(challenge["algorithm"], "MD5")
        self.assertRegex(challenge["nonce"], r"^[0-9A-F]{16}$")
        # Same keep-alive connection, as an HTTP client answering the challenge does.
        status, _, body = self.post(conn, path, ONTEL, "GetCallList",
                                    auth=digest_header(challenge, "POST", path))
        self.assertEqual(status, 200, body)
        url = soap_value(body, "NewCallListURL")
        self.assertRegex(url, rf"^http://127\.0\.0\.1:{self.ports['tr064']}/calllist\.lua\?sid=[0-9a-f]{{16}}$")
        # The nonce stays usable with a higher nonce count (clients reuse it).
        status, _, _ = self.post(conn, path, ONTEL, "GetPhonebookList",
                                 auth=digest_header(challenge, "POST", path, nc=2))
        self.assertEqual(status, 200)
        conn.close()
        reqs = self.sim.control("GET", "/requests")["requests"]
        self.assertEqual([r["authenticated"] for r in reqs], [False, True, True])
        self.assertEqual([r["status"] for r in reqs], [401, 200, 200])
        self.assertEqual(reqs[0]["action"], "GetCallList")

    def test_wrong_credentials_get_router_error_page(self):
        path = "/upnp/control/x_voip"
        conn = self.connection()
        status, headers, _ = self.post(conn, path, VOIP, "X_AVM-DE_DialHangup")
        first_nonce = parse_challenge(headers["www-authenticate"])["nonce"]
        challenge = parse_challenge(headers["www-authenticate"])
        for auth in (digest_header(challenge, "POST", path, password="falsch"),
                     digest_header(challenge, "POST", path, user="jemand"),
                     digest_header(challenge, "POST", "/upnp/control/x_contact")):
            status, headers, body = self.post(conn, path, VOIP, "X_AVM-DE_DialHangup", auth=auth)
            self.assertEqual(status, 401)
            self.assertIn("www-authenticate", headers)
            self.assertNotEqual(parse_challenge(headers["www-authenticate"])["nonce"], first_nonce)
            self.assertTrue(body.startswith(b"<HTML><HEAD><TITLE>401 Unauthorized (ERR_NONE)</TITLE></HEAD>"
                                            b"<BODY><H1>401 Unauthorized</H1><BR>ERR_NONE<HR><B>Webserver</B> "))
            self.assertTrue(body.endswith(b"</BODY></HTML>"))
        # A response hash that does not match its nc/cnonce is refused.
        good = digest_header(challenge, "POST", path, nc=1)
        status, _, _ = self.post(conn, path, VOIP, "X_AVM-DE_DialHangup", auth=good.replace("nc=00000001", "nc=00000002"))
        self.assertEqual(status, 401)
        conn.close()

    def test_tls_port_with_unverified_context(self):
        conn = self.connection(tls=True)
        status, _, body = self.post(conn, "/upnp/control/deviceinfo", DEVINFO, "GetSecurityPort")
        self.assertEqual(status, 200)
        self.assertEqual(soap_value(body, "NewSecurityPort"), str(self.ports["tls"]))
        self.assertTrue(conn.sock.getpeercert(binary_form=True))
        conn.close()
        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetPhonebookList", tls=True)
        self.assertEqual(status, 200)
        self.assertEqual(soap_value(body, "NewPhonebookList"), "0,1")
        ports = [r["port"] for r in self.sim.control("GET", "/requests")["requests"]]
        self.assertEqual(ports, ["tls", "tls", "tls"])

    def test_calllist_url_needs_the_right_sid(self):
        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList")
        url = soap_value(body, "NewCallListURL")
        status, headers, doc = self.get(url)
        self.assertEqual(status, 200)
        root = ET.fromstring(doc)
        self.assertEqual(root.tag, "root")
        self.assertRegex(root.findtext("timestamp"), r"^\d+$")
        calls = root.findall("Call")
        self.assertEqual(len(calls), 3)
        first = calls[0]
        self.assertEqual([e.tag for e in first][:5], ["Id", "Type", "Caller", "Called", "CalledNumber"])
        self.assertEqual(first.findtext("Caller"), "0221123456")
        self.assertEqual(first.findtext("CalledNumber"), "4711")
        self.assertEqual(first.findtext("Name"), "Anna Schäfer")
        self.assertEqual(first.findtext("Date"), "14.03.24 10:15")
        self.assertEqual(first.findtext("Duration"), "0:03")
        self.assertEqual(calls[1].findtext("Caller"), "")            # withheld: empty element
        self.assertEqual(calls[2].findtext("Type"), "3")
        self.assertEqual(calls[2].findtext("Called"), "0301234567")
        self.assertEqual(calls[2].findtext("CallerNumber"), "4711")
        self.assertEqual(len(ET.fromstring(self.get(url + "&max=1")[2]).findall("Call")), 1)

        bad = re.sub(r"sid=\w+", "sid=0000000000000000", url)
        self.assertEqual(self.get(bad)[0], 403)
        self.assertEqual(self.get(url.split("?")[0])[0], 403)
        self.sim.control("POST", "/sessions/expire")
        self.assertEqual(self.get(url)[0], 403)

    def test_phonebooks_utf8_and_iso_8859_1(self):
        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetPhonebook",
                                           "<NewPhonebookID>0</NewPhonebookID>")
        self.assertEqual(status, 200)
        self.assertEqual(soap_value(body, "NewPhonebookName"), "Telefonbuch")
        self.assertIn(b"&amp;pbid=0</NewPhonebookURL>", body)
        status, _, doc = self.get(soap_value(body, "NewPhonebookURL"))
        self.assertEqual(status, 200)
        book = ET.fromstring(doc).find("phonebook")
        self.assertEqual(book.get("name"), "Telefonbuch")
        contacts = book.findall("contact")
        self.assertEqual(contacts[0].findtext("person/realName"), "Alle (Rundruf)")
        number = contacts[0].find("telephony/number")
        self.assertEqual((number.text, number.get("type")), ("**9", "intern"))
        numbers = contacts[1].findall("telephony/number")
        self.assertEqual([(n.get("type"), n.get("prio"), n.get("id")) for n in numbers],
                         [("home", "1", "0"), ("mobile", "0", "1")])
        self.assertIn("Jürgen Weiß".encode("utf-8"), doc)

        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetPhonebook",
                                           "<NewPhonebookID>1</NewPhonebookID>")
        status, headers, doc = self.get(soap_value(body, "NewPhonebookURL"))
        self.assertEqual(status, 200)
        self.assertTrue(doc.startswith(b'<?xml version="1.0" encoding="iso-8859-1"?>'))
        self.assertIn(b"B\xe4ckerei K\xf6hler", doc)
        self.assertEqual(ET.fromstring(doc).findtext("phonebook/contact/person/realName"), "Bäckerei Köhler")

        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetPhonebook",
                                           "<NewPhonebookID>7</NewPhonebookID>")
        self.assertEqual(status, 500)
        self.assertEqual(soap_value(body, "errorCode"), "713")

    def test_scripted_soap_fault_and_503(self):
        self.sim.control("POST", "/fault", {"action": "GetCallList", "code": 606, "count": 1})
        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList")
        self.assertEqual(status, 500)
        self.assertIn(b'<detail>\n<UPnPError xmlns="urn:dslforum-org:control-1-0">\n<errorCode>606</errorCode>\n'
                      b"<errorDescription>Action Not Authorized</errorDescription>\n</UPnPError>\n</detail>", body)
        status, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList")
        self.assertEqual(status, 200)

        self.sim.control("POST", "/fault", {"http": 503, "count": 2})
        conn = self.connection()
        for _ in range(2):
            status, _, body = self.post(conn, "/upnp/control/deviceinfo", DEVINFO, "GetSecurityPort")
            self.assertEqual(status, 503)
            self.assertIn(b"503 Service Unavailable", body)
        status, _, _ = self.post(conn, "/upnp/control/deviceinfo", DEVINFO, "GetSecurityPort")
        self.assertEqual(status, 200)
        conn.close()

    def test_unknown_action_is_invalid_action(self):
        conn = self.connection()
        status, _, body = self.post(conn, "/upnp/control/x_contact", ONTEL, "GetNothing")
        self.assertEqual(status, 500)
        self.assertEqual(soap_value(body, "errorCode"), "401")
        self.assertEqual(soap_value(body, "errorDescription"), "Invalid Action")
        conn.close()

    def test_descriptions(self):
        status, _, doc = self.get(f"http://127.0.0.1:{self.ports['tr064']}/tr64desc.xml")
        self.assertEqual(status, 200)
        ns = "{urn:dslforum-org:device-1-0}"
        root = ET.fromstring(doc)
        top = root.findall(f"{ns}device/{ns}serviceList/{ns}service")
        self.assertIn(DEVINFO, [s.findtext(f"{ns}serviceType") for s in top])
        self.assertEqual(len(top), 22)
        # The LAN and WAN devices hang below the router, the WAN connection below the WAN device.
        nested = {d.findtext(f"{ns}deviceType").split(":")[-2]: d
                  for d in root.iter(f"{ns}device")}
        self.assertEqual(sorted(nested), ["InternetGatewayDevice", "LANDevice", "WANConnectionDevice", "WANDevice"])
        self.assertIsNotNone(nested["WANDevice"].find(f"{ns}deviceList/{ns}device"))
        self.assertIn(b"</service><!-- 2 --><service>", doc)        # two services on one line
        everywhere = list(root.iter(f"{ns}service"))
        types = [s.findtext(f"{ns}serviceType") for s in everywhere]
        for wanted in (ONTEL, VOIP, "urn:dslforum-org:service:WANIPConnection:1",
                       "urn:dslforum-org:service:WLANConfiguration:3"):
            self.assertIn(wanted, types)
        missing = []
        for service in everywhere:
            path = service.findtext(ns + "SCPDURL")
            status, _, scpd = self.get(f"http://127.0.0.1:{self.ports['tr064']}{path}")
            if status == 404:
                missing.append(path)
                continue
            self.assertEqual(status, 200, path)
            self.assertEqual(ET.fromstring(scpd).tag, "{urn:dslforum-org:service-1-0}scpd")
        self.assertEqual(sorted(missing), ["/wanethlinkconfigSCPD.xml", "/x_filelinksSCPD.xml",
                                           "/x_speedtestSCPD.xml"])
        status, _, igd = self.get(f"http://127.0.0.1:{self.ports['tr064']}/igddesc.xml")
        self.assertEqual(status, 200)
        self.assertEqual(ET.fromstring(igd).findtext(
            "{urn:schemas-upnp-org:device-1-0}device/{urn:schemas-upnp-org:device-1-0}deviceType"),
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1")

    def soap_login_post(self, header: str) -> tuple[int, bytes]:
        body = envelope("GetPhonebookList", ONTEL).replace(
            b"<s:Body>", f"<s:Header>{header}</s:Header><s:Body>".encode())
        conn = self.connection()
        try:
            conn.request("POST", "/upnp/control/x_contact", body=body,
                         headers={"SOAPACTION": f"{ONTEL}#GetPhonebookList"})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def test_login_in_the_soap_header(self):
        ns = 'xmlns:h="http://soap-authentication.org/digest/2001/10/" s:mustUnderstand="1"'
        status, body = self.soap_login_post(f"<h:InitChallenge {ns}><UserID>{USER}</UserID></h:InitChallenge>")
        self.assertEqual((status, soap_value(body, "Status"), soap_value(body, "errorCode")),
                         (500, "Unauthenticated", "503"))
        nonce, realm = soap_value(body, "Nonce"), soap_value(body, "Realm")
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()

        def client_auth(user: str, password: str, used_nonce: str) -> str:
            auth = md5(f"{md5(f'{user}:{realm}:{password}')}:{used_nonce}")
            return (f"<h:ClientAuth {ns}><Nonce>{used_nonce}</Nonce><Auth>{auth}</Auth>"
                    f"<UserID>{user}</UserID><Realm>{realm}</Realm></h:ClientAuth>")

        # (user, password, nonce) -> logged in
        cases = [((USER, "falsch", nonce), False), (("admin", PASSWORD, nonce), False),
                 ((USER, PASSWORD, "0123456789ABCDEF"), False), ((USER, PASSWORD, nonce), True)]
        for (user, password, used_nonce), passes in cases:
            with self.subTest(user=user, password=password, nonce=used_nonce):
                status, body = self.soap_login_post(client_auth(user, password, used_nonce))
                if passes:
                    self.assertEqual((status, soap_value(body, "Status")), (200, "Authenticated"))
                    self.assertNotEqual(soap_value(body, "Nonce"), nonce)
                    self.assertEqual(soap_value(body, "NewPhonebookList"), "0,1")
                else:
                    self.assertEqual((status, soap_value(body, "Status"), soap_value(body, "errorCode")),
                                     (500, "Unauthenticated", "503"))

    def test_listed_service_without_such_action_is_invalid_action(self):
        conn = self.connection()
        status, _, body = self.post(conn, "/upnp/control/x_dect", "urn:dslforum-org:service:X_AVM-DE_Dect:1",
                                    "GetNumberOfDectEntries")
        conn.close()
        self.assertEqual((status, soap_value(body, "errorCode")), (500, "401"))

    def test_download_links_follow_the_port_asked(self):
        for tls, scheme, port in ((False, "http", "tr064"), (True, "https", "tls")):
            with self.subTest(tls=tls):
                prefix = f"{scheme}://127.0.0.1:{self.ports[port]}/"
                _, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList", tls=tls)
                url = soap_value(body, "NewCallListURL")
                self.assertRegex(url, "^" + re.escape(prefix) + r"calllist\.lua\?sid=[0-9a-f]{16}$")
                self.assertEqual(self.get(url)[0], 200)
                _, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetPhonebook",
                                              "<NewPhonebookID>1</NewPhonebookID>", tls=tls)
                self.assertRegex(body, rb"<NewPhonebookURL>" + re.escape(prefix.encode())
                                 + rb"phonebook\.lua\?sid=[0-9a-f]{16}&amp;pbid=1</NewPhonebookURL>")
                status, _, doc = self.get(soap_value(body, "NewPhonebookURL"))
                self.assertEqual(status, 200)
                self.assertIn(b"B\xe4ckerei K\xf6hler", doc)

    def calllist(self, query: str = "") -> bytes:
        _, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList")
        status, _, doc = self.get(soap_value(body, "NewCallListURL") + query)
        self.assertEqual(status, 200)
        return doc

    def test_calllist_in_the_routers_shape(self):
        doc = self.calllist()
        lines = doc.decode("utf-8").split("\n")
        self.assertEqual(lines[:4], ['<?xml version="1.0" encoding="utf-8"?>', "<root>", "<!-- days:-1 -->",
                                     "<!-- calls:3 -->"])
        self.assertRegex(lines[4], r"^<timestamp>\d+</timestamp>$")
        self.assertIn("<Call>", lines)                                   # pretty-printed
        self.assertTrue(any(re.match(r"^<Call><Id>\d+</Id>.*</Call>$", line) for line in lines))   # one line
        self.assertIn(b"<!-- days:2 -->", self.calllist("&days=2"))
        calls = ET.fromstring(doc).findall("Call")
        # (own side text, own digits, Numbertype) per call: SIP numbers carry "SIP: ".
        own_side = [("Called", "CalledNumber"), ("Called", "CalledNumber"), ("Caller", "CallerNumber")]
        self.assertEqual([(c.findtext(text), c.findtext(digits), c.findtext("Numbertype"))
                          for c, (text, digits) in zip(calls, own_side)],
                         [("SIP: 4711", "4711", "sip"), ("4712", "4712", "isdn"), ("4711", "4711", "pots")])
        for call in calls:
            self.assertEqual([(call.find(n) is not None, call.findtext(n)) for n in ("Count", "Path")],
                             [(True, ""), (True, "")])

    def test_calllist_query_selects_calls(self):
        stamp = int(ET.fromstring(self.calllist()).findtext("timestamp"))
        since_0930 = int(time.mktime(time.strptime("14.03.24 09:30", "%d.%m.%y %H:%M")))
        cases = [("", ["103", "102", "101"]), ("&max=2", ["103", "102"]), ("&id=101", ["103", "102"]),
                 ("&id=103", []), ("&id=101&max=1", ["103"]), ("&days=7", []),
                 (f"&timestamp={stamp}", []), (f"&timestamp={since_0930}", ["103"]),
                 (f"&timestamp={since_0930 - 86400}", ["103", "102", "101"])]
        for query, ids in cases:
            with self.subTest(query=query):
                root = ET.fromstring(self.calllist(query))
                self.assertEqual([c.findtext("Id") for c in root.findall("Call")], ids)
                self.assertEqual(root.findtext("timestamp"), str(stamp))

    def test_requests_record_exact_bytes(self):
        body = ('<?xml version="1.0"?>\r\n<s:Envelope s:encodingStyle="x"\r\nxmlns:s="y">\r\n'
                "<NewX_AVM-DE_PhoneNumber>0221 ÄÖ</NewX_AVM-DE_PhoneNumber>").encode("utf-8") + b"\xff\x00 end"
        request = (b"POST /upnp/control/x_voip HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"SOAPACTION: urn:dslforum-org:service:X_VoIP:1#X_AVM-DE_DialNumber\r\n"
                   b"contenttype: text/xml; charset=\"utf-8\"\r\n"
                   b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
        with socket.create_connection(("127.0.0.1", self.ports["tr064"]), timeout=5) as sock:
            sock.sendall(request)
            reply = b""
            while chunk := sock.recv(4096):
                reply += chunk
        self.assertTrue(reply.startswith(b"HTTP/1.1 401 "))
        rec = self.sim.control("GET", "/requests?wait_count=1")["requests"][0]
        self.assertEqual(base64.b64decode(rec["body_base64"]), body)
        self.assertEqual(rec["method"], "POST")
        self.assertEqual(rec["path"], "/upnp/control/x_voip")
        self.assertEqual(rec["port"], "plain")
        self.assertFalse(rec["authenticated"])
        self.assertEqual(rec["headers"], [
            ["Host", "127.0.0.1"],
            ["SOAPACTION", "urn:dslforum-org:service:X_VoIP:1#X_AVM-DE_DialNumber"],
            ["contenttype", 'text/xml; charset="utf-8"'],
            ["Content-Length", str(len(body))],
            ["Connection", "close"]])

    def test_dial_and_hangup_are_logged(self):
        status, _, _ = self.authed_post("/upnp/control/x_voip", VOIP, "X_AVM-DE_DialHangup")
        self.assertEqual(status, 200)
        status, _, _ = self.authed_post("/upnp/control/x_voip", VOIP, "X_AVM-DE_DialNumber",
                                        "<NewX_AVM-DE_PhoneNumber>**611</NewX_AVM-DE_PhoneNumber>")
        self.assertEqual(status, 200)
        dials = self.sim.control("GET", "/dials")["dials"][-2:]
        self.assertEqual([(d["action"], d["number"]) for d in dials], [("hangup", ""), ("dial", "**611")])

    def test_broken_clients_do_not_hurt(self):
        with socket.create_connection(("127.0.0.1", self.ports["tr064"]), timeout=5) as sock:
            sock.sendall(b"POST /upnp/control/x_contact HTTP/1.1\r\nContent-Length: 500\r\n\r\n<?xml")
        with socket.create_connection(("127.0.0.1", self.ports["tr064"]), timeout=5) as sock:
            sock.sendall(b"GARBAGE\r\n\r\n")
            self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 400"))
        with socket.create_connection(("127.0.0.1", self.ports["tls"]), timeout=5) as sock:
            sock.sendall(b"not a TLS hello\r\n")
        conn = self.connection()
        status, _, _ = self.post(conn, "/upnp/control/deviceinfo", DEVINFO, "GetSecurityPort")
        conn.close()
        self.assertEqual(status, 200)

    def test_calllist_can_be_replaced(self):
        try:
            self.sim.control("POST", "/calllist", {"calls": []})
            _, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList")
            doc = self.get(soap_value(body, "NewCallListURL"))[2]
            self.assertEqual(ET.fromstring(doc).findall("Call"), [])
        finally:
            self.sim.control("POST", "/calllist", {"calls": TEST_SCENARIO["calllist"]})


SHAPED_CONTACTS = [
    {"name": "Jürgen Weiß", "image_url": "/download.lua?path=/var/media/ftp/FRITZ/fonpix/1.jpg",
     "numbers": [{"number": "08912345678", "type": "home", "quickdial": "7", "vanity": "JUERGEN"},
                 {"number": "", "type": "work", "prio": 0}]},
    {"name": "Türsprechanlage", "uniqueid": 17, "numbers": [{"number": "**620", "type": "intern"}],
     "doorphone": {"video_url": "http://127.0.0.1/live%20bild.png", "openkey": "*20#"}},
]


class PhoneBookShapeTests(SimTestCase):
    """The phone book layouts, each from the same contacts."""

    scenario = {
        "credentials": {"user": USER, "password": PASSWORD},
        "phonebooks": [
            {"id": 0, "name": "Heute", "encoding": "iso-8859-1", "contacts": SHAPED_CONTACTS},
            {"id": 1, "name": "Alt", "style": "legacy", "encoding": "iso-8859-1", "contacts": SHAPED_CONTACTS},
            {"id": 2, "name": "Ordentlich", "style": "simple", "contacts": SHAPED_CONTACTS},
            {"id": 3, "name": "Einer", "encoding": "iso-8859-1",
             "contacts": [{"name": "Straßenbau Groß", "numbers": ["030399760"]}]},
        ],
    }

    def book(self, pbid: int) -> bytes:
        _, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetPhonebook",
                                      f"<NewPhonebookID>{pbid}</NewPhonebookID>", tls=True)
        status, _, doc = self.get(soap_value(body, "NewPhonebookURL"))
        self.assertEqual(status, 200)
        return doc

    def test_layouts(self):
        # pbid, owner, uniqueids, raw pieces that must be there, raw pieces that must not
        cases = [
            (0, None, [None, "17"],
             [b"<number\ntype=\"home\" quickdial=\"7\" vanity=\"JUERGEN\" prio=\"1\" id=\"0\">08912345678</number>",
              b'<number type="work" prio="0" id="1" />', b"<!-- numbers:2-->", b"<services />\n<setup />",
              b'<features doorphone="1" />'],
             [b"owner="]),
            (1, "0", ["1", "17"],
             [b"<!-- numbers 2 -->", b'<number type="home" quickdial="7" vanity="JUERGEN" prio="1">',
              b'<number type="work" quickdial="" vanity="" prio="0" />'],
             [b"<number\n"]),
            (2, "1", ["1", "17"], [b'<number type="home" prio="1" id="0">08912345678</number>'],
             [b"<!--", b"<number\n", b"<imageURL>"]),
        ]
        for pbid, owner, uniqueids, present, absent in cases:
            with self.subTest(pbid=pbid):
                doc = self.book(pbid)
                for piece in present:
                    self.assertIn(piece, doc)
                for piece in absent:
                    self.assertNotIn(piece, doc)
                book = ET.fromstring(doc).find("phonebook")
                self.assertEqual(book.get("owner"), owner)
                contacts = book.findall("contact")
                self.assertEqual([c.findtext("uniqueid") for c in contacts], uniqueids)
                self.assertEqual([c.findtext("person/realName") for c in contacts],
                                 ["Jürgen Weiß", "Türsprechanlage"])
                numbers = contacts[0].findall("telephony/number")
                self.assertEqual([(n.get("type"), n.text) for n in numbers],
                                 [("home", "08912345678"), ("work", None)])
                if pbid != 2:
                    self.assertEqual(contacts[0].findtext("person/imageURL"), SHAPED_CONTACTS[0]["image_url"])
                    self.assertEqual(contacts[1].findtext("telephony/doorphone/openkey"), "*20#")

    def test_single_contact_in_latin_1(self):
        doc = self.book(3)
        self.assertTrue(doc.startswith(b'<?xml version="1.0" encoding="iso-8859-1"?>\n'))
        self.assertIn(b"Stra\xdfenbau Gro\xdf", doc)
        contacts = ET.fromstring(doc).findall("phonebook/contact")
        self.assertEqual([(c.findtext("person/realName"), c.findtext("telephony/number")) for c in contacts],
                         [("Straßenbau Groß", "030399760")])

    def test_unknown_style_is_refused(self):
        with self.assertRaisesRegex(AssertionError, "400"):
            self.sim.control("POST", "/phonebooks", {"phonebooks": [{"style": "fancy", "contacts": []}]})


class KinderShapesTests(SimTestCase):
    """The simpler shapes a test can ask for by name."""

    scenario = dict(TEST_SCENARIO, url_scheme="plain", calllist_style="simple",
                    device={"description": "minimal"})

    def test_plain_links_simple_list_small_description(self):
        _, _, body = self.authed_post("/upnp/control/x_contact", ONTEL, "GetCallList", tls=True)
        url = soap_value(body, "NewCallListURL")
        self.assertTrue(url.startswith(f"http://127.0.0.1:{self.ports['tr064']}/calllist.lua?sid="), url)
        doc = self.get(url)[2]
        self.assertTrue(doc.startswith(b'<?xml version="1.0"?>\n<root>\n<timestamp>'), doc[:80])
        first = ET.fromstring(doc).find("Call")
        self.assertEqual((first.findtext("Called"), first.findtext("Numbertype")), ("4711", ""))
        status, _, desc = self.get(f"http://127.0.0.1:{self.ports['tr064']}/tr64desc.xml")
        ns = "{urn:dslforum-org:device-1-0}"
        services = [s.findtext(f"{ns}SCPDURL") for s in ET.fromstring(desc).iter(f"{ns}service")]
        self.assertEqual(services, ["/deviceinfoSCPD.xml", "/x_contactSCPD.xml", "/x_voipSCPD.xml"])
        self.assertEqual(self.get(f"http://127.0.0.1:{self.ports['tr064']}/timeSCPD.xml")[0], 404)


class LockoutTests(SimTestCase):
    scenario = {"credentials": {"user": USER, "password": PASSWORD},
                "auth": {"lockout_after": 2, "lockout_ms": 1500}}

    def attempt(self, password: str) -> int:
        conn = self.connection()
        try:
            path = "/upnp/control/x_contact"
            status, headers, _ = self.post(conn, path, ONTEL, "GetCallList")
            if status != 401:
                return status
            auth = digest_header(parse_challenge(headers["www-authenticate"]), "POST", path, password=password)
            return self.post(conn, path, ONTEL, "GetCallList", auth=auth)[0]
        finally:
            conn.close()

    def test_wrong_logins_lock_everyone_out_for_a_while(self):
        self.assertEqual([self.attempt("falsch"), self.attempt("falsch")], [401, 401])
        # Now even the right password is refused, with the router's page.
        self.assertEqual(self.attempt(PASSWORD), 503)
        time.sleep(1.7)
        self.assertEqual(self.attempt(PASSWORD), 200)


# ---------------------------------------------------------------------------
# Call monitor
# ---------------------------------------------------------------------------

class MonitorTests(SimTestCase):

    def test_ring_arrives_in_router_layout(self):
        sock = self.monitor_client()
        result = self.sim.control("POST", "/call", {"kind": "RING", "id": 0, "remote": "0221123456",
                                                    "own": "4711", "line": "SIP0",
                                                    "stamp": "12.07.20 09:11:30"})
        self.assertEqual(result["clients"], 1)
        expected = b"12.07.20 09:11:30;RING;0;0221123456;4711;SIP0;\r\n"
        self.assertEqual(self.recv_exactly(sock, len(expected)), expected)

    def test_ring_goes_into_the_call_list_also_while_nobody_watches(self):
        self.sim.control("POST", "/calllist", {"calls": []})
        away = self.sim.control("POST", "/ring", {"remote": "0301111", "answered": False})
        sock = self.monitor_client()
        watched = self.sim.control("POST", "/ring", {"remote": "0302222", "own": "4712", "id": 3})
        self.assertEqual((away["clients"], watched["clients"]), (0, 1))
        line = watched["line"].encode("utf-8")
        self.assertEqual(self.recv_exactly(sock, len(line)), line)
        self.assertRegex(watched["line"], r";RING;3;0302222;4712;SIP0;\r\n$")
        calls = [dict(c) for c in (watched["call"], away["call"])]
        self.assertEqual([(c["Id"], c["Type"], c["Caller"], c["CalledNumber"]) for c in calls],
                         [("102", "1", "0302222", "4712"), ("101", "2", "0301111", "4711")])
        self.assertTrue(all(re.match(r"^\d\d\.\d\d\.\d\d \d\d:\d\d$", c["Date"]) for c in calls))

    def test_other_layouts(self):
        sock = self.monitor_client()
        stamp = "09.09.06 16:03:55"
        cases = [
            ({"kind": "CALL", "id": 1, "ext": "4", "own": "7654321", "remote": "01231234567",
              "line": "ISDN", "trailing": False}, "CALL;1;4;7654321;01231234567;ISDN\r\n"),
            ({"kind": "CONNECT", "id": 1, "ext": "4", "remote": "01231234567"}, "CONNECT;1;4;01231234567;\r\n"),
            ({"kind": "DISCONNECT", "id": 1, "seconds": 272}, "DISCONNECT;1;272;\r\n"),
            ({"kind": "RING", "id": 2, "remote": "", "own": "4712", "line": "POTS"}, "RING;2;;4712;POTS;\r\n"),
            ({"kind": "RING", "id": 3, "remote": "030123"}, "RING;3;030123;4711;SIP0;\r\n"),
        ]
        for event, tail in cases:
            event["stamp"] = stamp
            self.sim.control("POST", "/call", event)
            expected = f"{stamp};{tail}".encode()
            self.assertEqual(self.recv_exactly(sock, len(expected)), expected)

    def test_split_line_arrives_in_two_segments(self):
        sock = self.monitor_client()
        line = b"12.07.20 09:11:30;RING;0;0171123456;4711;SIP0;\r\n"
        poster = threading.Thread(target=self.sim.control, args=("POST", "/call", {
            "kind": "RING", "id": 0, "remote": "0171123456", "own": "4711", "stamp": "12.07.20 09:11:30",
            "split": True, "split_at": 20, "split_delay_ms": 400}))
        poster.start()
        first = sock.recv(4096)
        second = self.recv_exactly(sock, len(line) - len(first))
        poster.join()
        self.assertEqual(first, line[:20])
        self.assertEqual(first + second, line)

    def test_batch_and_raw(self):
        sock = self.monitor_client()
        events = [{"kind": "RING", "id": 0, "remote": "01", "own": "4711", "stamp": "s"},
                  {"raw": "garbage;;\r\n"},
                  {"kind": "DISCONNECT", "id": 0, "seconds": 0, "stamp": "s"}]
        result = self.sim.control("POST", "/batch", {"events": events})
        expected = b"s;RING;0;01;4711;SIP0;\r\ngarbage;;\r\ns;DISCONNECT;0;0;\r\n"
        self.assertEqual(result["data"].encode(), expected)
        self.assertEqual(self.recv_exactly(sock, len(expected)), expected)
        raw = base64.b64encode(b"\x00\xfe;RING\n").decode()
        self.sim.control("POST", "/raw", {"base64": raw})
        self.assertEqual(self.recv_exactly(sock, 8), b"\x00\xfe;RING\n")

    def test_raw_repeated_is_one_stream(self):
        sock = self.monitor_client()
        # More than the control interface takes in one body, and not a whole number of pieces.
        repeat = 17 * 1024 * 1024 // 3 + 1
        results = []
        poster = threading.Thread(target=lambda: results.append(
            self.sim.control("POST", "/raw", {"data": "ab;", "repeat": repeat})))
        poster.start()
        received = bytearray()
        while len(received) < 3 * repeat:
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            received += chunk
        poster.join()
        self.assertEqual(results[0]["bytes"], 3 * repeat)
        self.assertEqual(bytes(received), b"ab;" * repeat)

    def test_raw_repeat_must_be_positive(self):
        with self.assertRaisesRegex(AssertionError, "400"):
            self.sim.control("POST", "/raw", {"data": "x", "repeat": 0})

    def test_silent_and_drop(self):
        sock = self.monitor_client()
        self.sim.control("POST", "/silent", {"on": True})
        self.assertEqual(self.sim.control("POST", "/call", {"kind": "RING", "id": 0})["clients"], 0)
        sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            sock.recv(100)
        self.sim.control("POST", "/silent", {"on": False})
        self.assertEqual(self.sim.control("POST", "/drop")["dropped"], 1)
        sock.settimeout(5)
        try:
            self.assertEqual(sock.recv(100), b"")
        except ConnectionResetError:
            pass

    def test_reboot_refuses_then_accepts(self):
        sock = self.monitor_client()
        self.sim.control("POST", "/reboot", {"ms": 800})
        try:
            self.assertEqual(sock.recv(100), b"")
        except ConnectionResetError:
            pass
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=2).close()
        deadline = time.monotonic() + 5
        while True:
            try:
                again = socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=2)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.addCleanup(again.close)
        self.assertEqual(self.sim.control("GET", "/monitor?wait_clients=1")["clients"], 1)
        self.sim.control("POST", "/call", {"kind": "DISCONNECT", "id": 0, "stamp": "x"})
        self.assertEqual(self.recv_exactly(again, 16), b"x;DISCONNECT;0;0")

    def test_listen_off_refuses_until_on(self):
        sock = self.monitor_client()
        self.assertEqual(self.sim.control("POST", "/monitor/listen", {"on": False})["listening"], False)
        try:
            self.assertEqual(sock.recv(100), b"")
        except ConnectionResetError:
            pass
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=2).close()
        # The TR-064 port is not affected.
        socket.create_connection(("127.0.0.1", self.ports["tr064"]), timeout=2).close()
        self.assertFalse(self.sim.control("GET", "/monitor")["listening"])
        self.assertEqual(self.sim.control("POST", "/monitor/listen", {"on": True})["listening"], True)
        again = socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=2)
        self.addCleanup(again.close)
        self.assertEqual(self.sim.control("GET", "/monitor?wait_clients=1")["clients"], 1)
        self.sim.control("POST", "/call", {"kind": "DISCONNECT", "id": 0, "stamp": "x"})
        self.assertEqual(self.recv_exactly(again, 16), b"x;DISCONNECT;0;0")


# ---------------------------------------------------------------------------
# Scenario schedule, dial echo, process life cycle
# ---------------------------------------------------------------------------

class ScheduleTests(SimTestCase):
    scenario = dict(TEST_SCENARIO,
                    dial={"monitor": True, "ext": "10", "delay_ms": 50},
                    monitor={"on_connect": [
                        {"at_ms": 100, "kind": "RING", "id": 5, "remote": "030111", "own": "4712", "stamp": "t"},
                        {"at_ms": 300, "kind": "DISCONNECT", "id": 5, "seconds": 0, "stamp": "t", "trailing": False},
                    ]})

    def setUp(self) -> None:
        super().setUp()

    def test_schedule_after_connect(self):
        sock = socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=5)
        self.addCleanup(sock.close)
        expected = b"t;RING;5;030111;4712;SIP0;\r\nt;DISCONNECT;5;0\r\n"
        self.assertEqual(self.recv_exactly(sock, len(expected)), expected)

    def test_dial_shows_as_call_line(self):
        sock = socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=5)
        self.addCleanup(sock.close)
        scheduled = b"t;RING;5;030111;4712;SIP0;\r\nt;DISCONNECT;5;0\r\n"
        self.assertEqual(self.recv_exactly(sock, len(scheduled)), scheduled)
        status, _, _ = self.authed_post("/upnp/control/x_voip", VOIP, "X_AVM-DE_DialNumber",
                                        "<NewX_AVM-DE_PhoneNumber>0221555</NewX_AVM-DE_PhoneNumber>")
        self.assertEqual(status, 200)
        line = b""
        while not line.endswith(b"\r\n"):
            line += sock.recv(1)
        self.assertRegex(line, rb"^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d;CALL;\d+;10;4711;0221555;SIP0;\r\n$")


class RepeatAndReverseTests(SimTestCase):
    scenario = dict(TEST_SCENARIO,
                    reverse_lookup={"08912345678": "Fahrschule \"Lindner\" & Söhne"},
                    monitor={"repeat_ms": 400, "on_connect": [
                        {"at_ms": 100, "kind": "RING", "id": 1, "remote": "0301", "own": "4711", "stamp": "t"},
                    ]})

    def test_schedule_repeats_while_the_client_stays(self):
        sock = socket.create_connection(("127.0.0.1", self.ports["monitor"]), timeout=5)
        self.addCleanup(sock.close)
        line = b"t;RING;1;0301;4711;SIP0;\r\n"
        start = time.monotonic()
        self.assertEqual(self.recv_exactly(sock, 3 * len(line)), 3 * line)
        # Three rounds need two pauses of the repeat interval.
        self.assertGreaterEqual(time.monotonic() - start, 0.7)

    def test_reverse_page_holds_the_name_between_the_markers(self):
        status, headers, body = self.get(f"http://127.0.0.1:{self.ports['tr064']}/reverse/08912345678")
        self.assertEqual(status, 200)
        self.assertIn("text/html", headers["content-type"])
        page = body.decode("utf-8")
        start = page.index('<div class="name" title="') + len('<div class="name" title="')
        end = page.index('<a class=" name" href="', start)
        self.assertEqual(page[start:end], 'Fahrschule &quot;Lindner&quot; &amp; Söhne">')

    def test_reverse_page_of_an_unknown_number_has_no_markers(self):
        status, _, body = self.get(f"http://127.0.0.1:{self.ports['tr064']}/reverse/0%2B1")
        self.assertEqual(status, 200)
        self.assertNotIn(b'class="name"', body)
        self.assertIn("0+1".encode(), body)


class LifecycleTests(unittest.TestCase):

    def setUp(self) -> None:
        self.tmpdir = tempfile.mkdtemp(prefix="fritzsim-test-")
        self.addCleanup(shutil.rmtree, self.tmpdir, True)

    def leftovers(self) -> list[str]:
        return glob.glob(os.path.join(self.tmpdir, "fritzsim-*"))

    def test_demo_scenario_loads_and_stdin_eof_ends_it(self):
        with open(DEMO, encoding="utf-8") as f:
            demo = json.load(f)
        sim = Simulator(demo, self.tmpdir)
        try:
            self.assertEqual(len(self.leftovers()), 1)       # the certificate folder
            self.assertEqual(len(set(sim.ports.values())), 4)
            conn = http.client.HTTPConnection("127.0.0.1", sim.ports["tr064"], timeout=5)
            conn.request("POST", "/upnp/control/x_contact", body=envelope("GetCallList", ONTEL),
                         headers={"SOAPACTION": f"{ONTEL}#GetCallList"})
            resp = conn.getresponse()
            resp.read()
            challenge = parse_challenge(resp.getheader("WWW-Authenticate"))
            auth = digest_header(challenge, "POST", "/upnp/control/x_contact",
                                 demo["credentials"]["user"], demo["credentials"]["password"])
            conn.request("POST", "/upnp/control/x_contact", body=envelope("GetCallList", ONTEL),
                         headers={"SOAPACTION": f"{ONTEL}#GetCallList", "Authorization": auth})
            resp = conn.getresponse()
            url = soap_value(resp.read(), "NewCallListURL")
            conn.close()
            parts = urlsplit(url)
            conn = http.client.HTTPConnection("127.0.0.1", parts.port, timeout=5)
            conn.request("GET", f"{parts.path}?{parts.query}")
            self.assertEqual(len(ET.fromstring(conn.getresponse().read()).findall("Call")), 10)
            conn.close()
            sim.proc.stdin.close()
            self.assertEqual(sim.proc.wait(timeout=10), 0)
            self.assertEqual(self.leftovers(), [])
        finally:
            sim.stop()

    def test_sigterm_ends_cleanly(self):
        sim = Simulator(TEST_SCENARIO, self.tmpdir, ["--user", "u", "--password", "p"])
        self.assertEqual(sim.stop(), 0)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
