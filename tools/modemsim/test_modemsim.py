"""The simulated voice modem's answers, as oFono's AT modem driver reads them."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

import modemsim  # noqa: E402


class Captured:
    """Stands in for the AT connection and keeps what the modem sends by itself."""

    def __init__(self):
        self.sent = b""

    def sendall(self, data):
        self.sent += data


class ModemAnswers(unittest.TestCase):
    def setUp(self):
        self.modem = modemsim.Modem()
        self.line = Captured()
        self.modem.conn = self.line

    def test_identity_and_unknown_commands(self):
        cases = [("AT+CGMI", "\r\nTelquist\r\n\r\nOK\r\n"),
                 ("AT+CGMM", "\r\nTestmodem\r\n\r\nOK\r\n"),
                 ("AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"),
                 ("AT+CNUM", '\r\n+CNUM: "","+492219999",145\r\n\r\nOK\r\n'),
                 ("AT+XYZ=1", "\r\nOK\r\n"),
                 ("ATD;", "\r\nERROR\r\n")]
        for command, answer in cases:
            with self.subTest(command=command):
                self.assertEqual(self.modem.answer(command), answer)

    def test_dial_lists_the_call_and_hang_up_ends_it(self):
        for hang_up in ("ATH", "AT+CHUP", "AT+CHLD=11"):
            with self.subTest(hang_up=hang_up):
                self.modem.answer("ATD0221987654;")
                self.assertEqual(self.modem.answer("AT+CLCC"),
                                 '\r\n+CLCC: 1,0,3,0,0,"0221987654",129\r\n\r\nOK\r\n')
                self.modem.answer(hang_up)
                self.assertEqual(self.modem.answer("AT+CLCC"), "\r\nOK\r\n")
                self.assertEqual(self.modem.log[-1],
                                 {"event": "hangup", "number": "0221987654", "by": "line"})

    def test_incoming_call_rings_with_caller_and_called_number(self):
        cases = [("incoming 0221123456 4711",
                  b'\r\nRING\r\n\r\n+CLIP: "0221123456",129,,,,0\r\n\r\n+CDIP: "4711",129\r\n',
                  '+CLCC: 1,1,4,0,0,"0221123456",129'),
                 ("incoming -", b'\r\nRING\r\n\r\n+CLIP: "",129,,,,1\r\n',
                  '+CLCC: 1,1,4,0,0,"",129')]
        for control, unsolicited, clcc in cases:
            with self.subTest(control=control):
                self.line.sent = b""
                self.assertEqual(self.modem.control(control), {"id": 1, "connected": True})
                self.assertEqual(self.line.sent, unsolicited)
                self.assertIn(clcc, self.modem.answer("AT+CLCC"))
                self.assertEqual(self.modem.control("remote-hangup"), {"ok": True})
                self.assertEqual(self.modem.control("calls"), [])

    def test_second_call_waits(self):
        self.modem.answer("ATD030;")
        self.line.sent = b""
        self.modem.control("incoming 0401")
        self.assertEqual(self.line.sent, b'\r\n+CCWA: "0401",129,1\r\n')
        self.assertEqual([c["state"] for c in self.modem.control("calls")],
                         ["alerting", "waiting"])


class ControlPort(unittest.TestCase):
    def test_control_lines_over_tcp(self):
        modem = modemsim.Modem()
        _, control_port = modemsim.start(modem)
        with socket.create_connection(("127.0.0.1", control_port), timeout=10) as conn:
            stream = conn.makefile("rwb")
            stream.write(b"calls\nbogus\n")
            stream.flush()
            self.assertEqual(stream.readline(), b"[]\n")
            self.assertIn(b"unknown command", stream.readline())


if __name__ == "__main__":
    unittest.main()
