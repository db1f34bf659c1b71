#!/usr/bin/env python3
"""modemsim - a voice modem that speaks AT commands, for Telquist's line tests.

The modem listens on 127.0.0.1 for one AT connection at a time (oFono's "phonesim" modem
driver connects to it over TCP) and answers the commands of GSM 07.07 / V.250 that a telephony
service sends to a voice modem: identification (+CGMI, +CGMM, +CGMR, +CGSN), the switches it
sets (+CFUN, +CLIP, +CDIP, +CRC, ...), the call list +CLCC, dialling (ATD<number>;), answering
(ATA) and hanging up (ATH, +CHUP, +CHLD=1x). An incoming call is announced as a network would:
RING, then +CLIP with the caller's number (validity 1: withheld) and +CDIP with the called
number. Every command it does not know is answered with OK, so that a service that probes
features comes up.

A second port takes control lines (UTF-8, one command per line, one JSON answer per line):
    incoming NUMBER [CALLED]   a call from NUMBER rings ("-" withholds the number)
    remote-hangup              the far end ends every call
    calls                      the calls now: [{"id","direction","state","number"}]
    log                        every dial, answer and hang-up so far:
                               [{"event":"dial","number":...}, {"event":"hangup",...}, ...]
    commands                   every AT command received so far

Used as a module by ofonolab.py (which starts oFono against it); run alone it prints
    READY {"at":PORT,"control":PORT}
and ends when its standard input closes.
"""

from __future__ import annotations

import json
import socket
import sys
import threading

LOOPBACK = "127.0.0.1"
MAX_LINE = 4096

# +CLCC states
ACTIVE, HELD, DIALING, ALERTING, INCOMING, WAITING = 0, 1, 2, 3, 4, 5
STATE_NAMES = {ACTIVE: "active", HELD: "held", DIALING: "dialing", ALERTING: "alerting",
               INCOMING: "incoming", WAITING: "waiting"}

IDENTITY = {
    "AT+CGMI": "Telquist",
    "AT+CGMM": "Testmodem",
    "AT+CGMR": "1.0",
    "AT+CGSN": "356938035643809",
}
QUERIES = {
    "AT+CPIN?": "+CPIN: READY",
    "AT+CFUN?": "+CFUN: 1",
    "AT+CREG?": "+CREG: 0,1",
    "AT+COPS?": '+COPS: 0,0,"Telquist Netz"',
    "AT+CSQ": "+CSQ: 20,99",
}


class Call:
    def __init__(self, call_id: int, direction: int, state: int, number: str):
        self.id = call_id
        self.direction = direction  # 0 outgoing, 1 incoming
        self.state = state
        self.number = number

    def clcc(self) -> str:
        kind = 145 if self.number.startswith("+") else 129
        return f'+CLCC: {self.id},{self.direction},{self.state},0,0,"{self.number}",{kind}'

    def as_json(self) -> dict:
        return {"id": self.id, "direction": "in" if self.direction else "out",
                "state": STATE_NAMES[self.state], "number": self.number}


class Modem:
    """The modem's state; every method is safe to call from any thread."""

    def __init__(self, own_number: str = "+492219999"):
        self.own_number = own_number
        self.lock = threading.Lock()
        self.calls: list[Call] = []
        self.log: list[dict] = []
        self.commands: list[str] = []
        self.conn: socket.socket | None = None

    # -- AT side -------------------------------------------------------------------------
    def _send(self, text: str) -> None:
        if self.conn is not None:
            try:
                self.conn.sendall(text.encode("utf-8"))
            except OSError:
                pass

    def _next_id(self) -> int:
        used = {c.id for c in self.calls}
        return next(n for n in range(1, 8) if n not in used)

    def _release(self, calls: list[Call], reason: str) -> None:
        for call in calls:
            self.calls.remove(call)
            self.log.append({"event": "hangup", "number": call.number, "by": reason})

    def answer(self, command: str) -> str:
        """The modem's complete answer to one AT command line (without its CR)."""
        cmd = command.strip()
        upper = cmd.upper()
        self.commands.append(cmd)
        lines: list[str] = []
        result = "OK"
        if upper in IDENTITY:
            lines.append(IDENTITY[upper])
        elif upper in QUERIES:
            lines.append(QUERIES[upper])
        elif upper == "AT+CNUM":
            lines.append(f'+CNUM: "","{self.own_number}",145')
        elif upper == "AT+CLCC":
            lines.extend(call.clcc() for call in self.calls)
        elif upper.startswith("ATD"):
            number = cmd[3:].rstrip(";").strip()
            if not number or len(self.calls) >= 7:
                result = "ERROR"
            else:
                self.calls.append(Call(self._next_id(), 0, ALERTING, number))
                self.log.append({"event": "dial", "number": number})
        elif upper == "ATA":
            ringing = [c for c in self.calls if c.state in (INCOMING, WAITING)]
            if ringing:
                ringing[0].state = ACTIVE
                self.log.append({"event": "answer", "number": ringing[0].number})
            else:
                result = "NO CARRIER"
        elif upper in ("ATH", "ATH0", "AT+CHUP"):
            self._release(list(self.calls), "line")
        elif upper.startswith("AT+CHLD="):
            arg = upper[len("AT+CHLD="):]
            if arg == "0":
                self._release([c for c in self.calls if c.state in (HELD, WAITING)], "line")
            elif arg == "1":
                self._release([c for c in self.calls if c.state == ACTIVE], "line")
            elif arg.startswith("1") and arg[1:].isdigit():
                self._release([c for c in self.calls if c.id == int(arg[1:])], "line")
        lines.append(result)
        return "".join(f"\r\n{line}\r\n" for line in lines)

    def serve_at(self, conn: socket.socket) -> None:
        with self.lock:
            self.conn = conn
        buffer = b""
        try:
            while True:
                data = conn.recv(1024)
                if not data:
                    break
                buffer += data
                while b"\r" in buffer:
                    raw, buffer = buffer.split(b"\r", 1)
                    text = raw.decode("utf-8", "replace").strip("\n ")
                    if not text:
                        continue
                    with self.lock:
                        self._send(self.answer(text))
                if len(buffer) > MAX_LINE:
                    buffer = b""
        except OSError:
            pass
        finally:
            with self.lock:
                if self.conn is conn:
                    self.conn = None
            conn.close()

    # -- control side --------------------------------------------------------------------
    def control(self, line: str):
        words = line.split()
        if not words:
            return {"error": "empty"}
        with self.lock:
            if words[0] == "incoming" and len(words) in (2, 3):
                number = "" if words[1] == "-" else words[1]
                state = WAITING if self.calls else INCOMING
                call = Call(self._next_id(), 1, state, number)
                self.calls.append(call)
                self.log.append({"event": "incoming", "number": number})
                validity = 0 if number else 1
                text = "\r\nRING\r\n" if state == INCOMING else ""
                kind = 145 if number.startswith("+") else 129
                if state == INCOMING:
                    text += f'\r\n+CLIP: "{number}",{kind},,,,{validity}\r\n'
                else:
                    text += f'\r\n+CCWA: "{number}",{kind},1\r\n'
                if len(words) == 3:
                    text += f'\r\n+CDIP: "{words[2]}",129\r\n'
                self._send(text)
                return {"id": call.id, "connected": self.conn is not None}
            if words[0] == "remote-hangup":
                self._release(list(self.calls), "remote")
                self._send("\r\nNO CARRIER\r\n")
                return {"ok": True}
            if words[0] == "calls":
                return [c.as_json() for c in self.calls]
            if words[0] == "log":
                return list(self.log)
            if words[0] == "commands":
                return list(self.commands)
        return {"error": "unknown command: " + words[0]}

    def serve_control(self, conn: socket.socket) -> None:
        with conn, conn.makefile("rwb") as stream:
            for raw in stream:
                if len(raw) > MAX_LINE:
                    break
                answer = self.control(raw.decode("utf-8", "replace").strip())
                stream.write(json.dumps(answer).encode("utf-8") + b"\n")
                stream.flush()


def listen(port: int = 0) -> socket.socket:
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((LOOPBACK, port))
    server.listen(4)
    return server


def accept_forever(server: socket.socket, handler) -> None:
    def loop():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(conn,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def start(modem: Modem) -> tuple[int, int]:
    """Starts both listeners on free ports; returns (AT port, control port)."""
    at_server, control_server = listen(), listen()
    accept_forever(at_server, modem.serve_at)
    accept_forever(control_server, modem.serve_control)
    return at_server.getsockname()[1], control_server.getsockname()[1]


def main() -> int:
    modem = Modem()
    at_port, control_port = start(modem)
    print("READY " + json.dumps({"at": at_port, "control": control_port}), flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
