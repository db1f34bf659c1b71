"""Tests of the office-suite simulator (officesim.py).

Run:
    python3 -m unittest discover -s tools/officesim -p 'test_*.py'
"""

from __future__ import annotations

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import officesim  # noqa: E402

OFFICESIM = os.path.join(HERE, "officesim.py")


class TableWriter(unittest.TestCase):
    """The writer is checked against byte sequences worked out by hand from the format."""

    def test_example_record(self):
        fields = [("ID", 3, 0), ("Name", 1, 100)]
        self.assertEqual(
            officesim.write_table(fields, [{"ID": 7, "Name": "Essen"}]),
            bytes.fromhex("54504630 01 01 0200 08 0207 08 0605 457373656E 00 00".replace(" ", "")))

    def test_integer_forms(self):
        cases = {127: "027F", 128: "038000", 40000: "04409C0000", -129: "037FFF",
                 -128: "0280", 32768: "0400800000"}
        for value, expected in cases.items():
            with self.subTest(value=value):
                self.assertEqual(officesim.encode_integer(value), bytes.fromhex(expected))

    def test_text_forms(self):
        self.assertEqual(officesim.encode_text("a" * 255)[:2], b"\x06\xff")
        self.assertEqual(officesim.encode_text("a" * 256)[:5], b"\x0c" + struct.pack("<I", 256))
        self.assertEqual(officesim.encode_text("Köln"), b"\x14\x05\x00\x00\x00K\xc3\xb6ln")

    def test_null_and_float(self):
        fields = [("ID", 3, 0), ("DATE", 11, 0)]
        data = officesim.write_table(fields, [{"ID": 1}, {"ID": 2, "DATE": 45292.5}])
        # Record 1: ID, then DATE null (09).
        self.assertIn(b"\x01\x02\x00\x08\x02\x01\x09\x00", data)
        # 45292.5 = 1.3821... * 2^15 -> exponent 16383 + 15.
        ext = officesim.encode_extended(45292.5)
        self.assertEqual(struct.unpack("<H", ext[8:])[0], 16383 + 15)
        mantissa = struct.unpack("<Q", ext[:8])[0]
        self.assertEqual(mantissa / (1 << 63) * 2 ** 15, 45292.5)
        self.assertEqual(officesim.encode_extended(-2.0)[8:], struct.pack("<H", 0x8000 | 16384))

    def test_structure_text(self):
        self.assertEqual(officesim.structure_text([("ID", 3, 0), ('A"B', 1, 70000)]),
                         '"ID","3","0"\r\n"A""B","1","4464"\r\n')


class Messages(unittest.TestCase):
    def test_round_trip(self):
        frame = officesim.encode_message({"COMMAND": "DBPATH", "INDEX": -1, "SYNC": True})
        (length,) = struct.unpack("<I", frame[:4])
        self.assertEqual(length, len(frame) - 4)
        self.assertEqual(json.loads(frame[4:]),
                         {"COMMAND": {"type": "text", "value": "DBPATH"},
                          "INDEX": {"type": "integer", "value": -1},
                          "SYNC": {"type": "boolean", "value": True}})
        self.assertEqual(officesim.decode_message(frame[4:]),
                         {"COMMAND": "DBPATH", "INDEX": -1, "SYNC": True})

    def test_broken_payloads(self):
        for payload in (b"not json", b"[1]", b'{"A":"plain"}', b'{"A":{"type":"integer","value":"1"}}',
                        b'{"A":{"type":"boolean","value":1}}', b'{"A":{"type":"colour","value":1}}',
                        b'{"A":{"type":"datetime","value":"yesterday"}}'):
            with self.subTest(payload=payload):
                with self.assertRaises(officesim.FrameError):
                    officesim.decode_message(payload)


class UserTempFolder(unittest.TestCase):
    """Without --temp-folder the simulator writes where Telquist reads: the user's own folder."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="officesim-temp-")
        self.saved = {k: os.environ.get(k) for k in ("TELQUIST_TEMP_ROOT", "XDG_RUNTIME_DIR", "TMPDIR")}
        for key in ("TELQUIST_TEMP_ROOT", "XDG_RUNTIME_DIR"):
            os.environ.pop(key, None)
        os.environ["TMPDIR"] = self.tmp
        tempfile.tempdir = None

    def tearDown(self):
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        tempfile.tempdir = None
        shutil.rmtree(self.tmp)

    def test_private_folder_of_the_user(self):
        own = os.path.join(self.tmp, f"telquist-{os.geteuid()}")
        os.mkdir(own, 0o755)
        os.chmod(own, 0o755)
        self.assertEqual(officesim.user_temp_folder(), os.path.join(own, "DorvalisTempDir"))
        self.assertEqual(os.stat(own).st_mode & 0o777, 0o700)

    def test_a_link_in_its_place_is_refused(self):
        os.mkdir(os.path.join(self.tmp, "elsewhere"))
        os.symlink(os.path.join(self.tmp, "elsewhere"),
                   os.path.join(self.tmp, f"telquist-{os.geteuid()}"))
        with self.assertRaises(OSError):
            officesim.user_temp_folder()


class RunningSim(unittest.TestCase):
    """officesim as a child process, spoken to over its sockets and its control port."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="officesim-test-")
        config = {
            "version": "Dorvalis,10.4.2",
            "services": [
                {"name": "one", "dbpath": "/srv/dorvalis/erste/"},
                {"name": "two", "dbpath": "/srv/dorvalis/zweite/",
                 "addresses": [{"ID": 1, "NName": "Müller", "IX": "0201 12345678"},
                               {"ID": 300, "NName": "Kurz"}]},
            ],
        }
        config_path = os.path.join(self.tmp, "config.json")
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump(config, f)
        self.proc = subprocess.Popen(
            [sys.executable, OFFICESIM, "--temp-folder", os.path.join(self.tmp, "temp"),
             "--socket-dir", os.path.join(self.tmp, "sockets"), "--config", config_path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.assertTrue(line.startswith("READY "), line)
        self.ready = json.loads(line[6:])

    def tearDown(self):
        self.proc.stdin.close()
        self.assertEqual(self.proc.wait(timeout=15), 0)
        self.proc.stdout.close()
        # It removes what it created.
        self.assertFalse(os.path.exists(self.ready["services_file"]))
        self.assertFalse(os.path.exists(self.ready["mail"]))
        shutil.rmtree(self.tmp)

    def call(self, path: str, fields: dict, want_reply: bool = True):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(path)
            s.sendall(officesim.encode_message(fields))
            if not want_reply:
                return None
            (length,) = struct.unpack("<I", officesim.recv_exact(s, 4))
            return officesim.decode_message(officesim.recv_exact(s, length))

    def exchange(self, index: int, command: str, data: str = "", sync: bool = True):
        reply = self.call(self.ready["services"][index],
                          {"COMMAND": command, "INDEX": -1, "DATA": data, "SYNC": sync}, sync)
        return reply["DATA"] if reply else None

    def control(self, path: str, body: dict | None = None) -> dict:
        url = f"http://127.0.0.1:{self.ready['control']}{path}"
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method="GET" if body is None else "POST")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=10) as answer:
            return json.loads(answer.read())

    def test_services_file_lists_the_socket_paths(self):
        with open(self.ready["services_file"], "rb") as f:
            self.assertEqual(f.read().decode("cp1252").split("\r\n"),
                             self.ready["services"] + [""])

    def test_dbpath_and_version(self):
        self.assertEqual(self.exchange(0, "DBPATH"), "/srv/dorvalis/erste/")
        self.assertEqual(self.exchange(1, "DBPATH"), "/srv/dorvalis/zweite/")
        self.assertEqual(self.exchange(0, "VERSION"), "Dorvalis,10.4.2")

    def test_anyquery_writes_the_table(self):
        result = os.path.join(self.tmp, "result")
        structure = self.exchange(1, "ANYQUERY", "\x08".join(
            ["/srv/dorvalis/zweite/", "Select ID,NName,IX from Adressen", "vds", result]))
        self.assertEqual(structure, '"ID","3","0"\r\n"NName","1","100"\r\n"IX","16","1"\r\n')
        with open(result, "rb") as f:
            data = f.read()
        expected = (b"TPF0\x01"
                    + b"\x01\x02\x00" + b"\x08\x02\x01" + b"\x08\x14\x07\x00\x00\x00M\xc3\xbcller"
                    + b"\x08\x06\x0d0201 12345678" + b"\x00"
                    + b"\x01\x02\x00" + b"\x08\x03\x2c\x01" + b"\x08\x06\x04Kurz" + b"\x09" + b"\x00"
                    + b"\x00")
        self.assertEqual(data, expected)

    def test_anyquery_refuses_other_tables_and_the_empty_mode(self):
        result = os.path.join(self.tmp, "result")
        self.assertEqual(self.exchange(1, "ANYQUERY", "\x08".join(
            ["x", "Select ID from Kunden", "vds", result])), "")
        self.control("/mode", {"service": "two", "mode": "empty"})
        self.assertEqual(self.exchange(1, "ANYQUERY", "\x08".join(
            ["x", "Select ID from Adressen", "vds", result])), "")
        self.assertFalse(os.path.exists(result))

    def test_queryadress_is_one_way_and_recorded(self):
        self.assertIsNone(self.exchange(0, "QUERYADRESS", "filter=x\r\ngotoadress=1", sync=False))
        # No reply comes back, so the request may still be on its way into the record.
        deadline = time.monotonic() + 5
        state = self.control("/state")
        while not state["queries"] and time.monotonic() < deadline:
            time.sleep(0.02)
            state = self.control("/state")
        self.assertEqual(state["queries"],
                         [{"service": "one", "data": "filter=x\r\ngotoadress=1", "sync": False}])

    def test_mail_probe_send_and_refusal(self):
        reply = self.call(self.ready["mail"], {"Action": -1, "ID": "2026-01-02T03:04:05.006"})
        self.assertEqual(reply, {"OK": True})
        mail = {"Action": 3, "ID": "2026-01-02T03:04:05.006", "subject": "Anruf",
                "MessagePriority": 2}
        self.assertEqual(self.call(self.ready["mail"], mail), {"OK": True})
        self.control("/mail", {"accept": False})
        self.assertEqual(self.call(self.ready["mail"], mail), {"OK": False})
        state = self.control("/state")
        self.assertEqual(state["probes"], 1)
        self.assertEqual(state["mails"], [mail])

    def test_mail_records_its_account_file_and_shows_the_mail(self):
        def line(identifier: str, name: str, email: str, template: str = "") -> bytes:
            fields = [""] * 37
            fields[18], fields[34], fields[22], fields[14] = identifier, name, email, template
            return ("".join('"' + f.replace('"', '""') + '",' for f in fields)
                    + "\r\n").encode("cp1252")
        path = os.path.join(self.tmp, "4711.sac")
        # The sending account first; a quoted comma, %| in a template and a line break inside
        # a field; a short line that is no account.
        with open(path, "wb") as f:
            f.write(line("acc-2", "Büro, Zentrale", "buero@example.de", "<b a=%|x%|>")
                    + b'"kurz","zeile",\r\n'
                    + line("acc-1", "Zwei\r\nZeilen", "info@example.de"))
        os.chmod(path, 0o600)
        mail = {"Action": 3, "ID": "2026-03-03T08:05:00.000", "subject": "Anna <b>",
                "body": "<b>Anruf</b><script>x()</script>", "email": "chef@example.de",
                "accounts": path, "MessagePriority": 2}
        self.assertEqual(self.call(self.ready["mail"], mail), {"OK": True})
        os.remove(path)  # the suite has read it; the record keeps what it held
        received = self.control("/state")["received"]
        self.assertEqual(len(received), 1)
        account_file = received[0]["account_file"]
        self.assertEqual(account_file["mode"], "0600")
        self.assertEqual(account_file["accounts"], [
            {"identifier": "acc-2", "name": "Büro, Zentrale", "email": "buero@example.de"},
            {"identifier": "acc-1", "name": "Zwei\r\nZeilen", "email": "info@example.de"}])
        url = f"http://127.0.0.1:{self.ready['control']}/mail/0.html"
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(url, timeout=10) as answer:
            page = answer.read().decode("utf-8")
        self.assertIn("Anna &lt;b&gt;", page)
        self.assertIn("Büro, Zentrale &lt;buero@example.de&gt;", page)
        # The body only ever lives in a sandboxed frame, escaped as its attribute.
        self.assertIn('<iframe sandbox srcdoc="&lt;b&gt;Anruf&lt;/b&gt;&lt;script&gt;', page)
        self.assertNotIn("<script>", page)

    def test_down_mode_refuses_connections_until_normal(self):
        self.control("/mode", {"service": "one", "mode": "down"})
        with self.assertRaises(OSError):
            self.exchange(0, "DBPATH")
        self.control("/mode", {"service": "one", "mode": "normal"})
        self.assertEqual(self.exchange(0, "DBPATH"), "/srv/dorvalis/erste/")

    def test_broken_request_is_recorded(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.ready["services"][0])
            s.sendall(struct.pack("<I", 5) + b"hello")
            s.settimeout(5)
            self.assertEqual(s.recv(10), b"")
        self.assertEqual(len(self.control("/state")["broken"]), 1)

    def test_client_can_be_changed(self):
        self.control("/client", {"service": "one", "dbpath": "/anders/"})
        self.assertEqual(self.exchange(0, "DBPATH"), "/anders/")


if __name__ == "__main__":
    unittest.main()
