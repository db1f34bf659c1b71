"""The call monitor (the router's TCP port 1012): event lines in the router's layout and
the service that writes them to any number of clients, with transport faults."""

from __future__ import annotations

import base64
import datetime as dt
import itertools
import socket
import threading
import time
from typing import Iterator

from .listener import Connection, Listener
from .log import log, warn
from .scenario import ConfigError
from .scheduler import Scheduler


def monitor_stamp(when: dt.datetime | None = None) -> str:
    """Time stamp of a call monitor line: dd.mm.yy hh:mm:ss (local time)."""
    return (when or dt.datetime.now()).strftime("%d.%m.%y %H:%M:%S")


# The own number used by events that name none (the scenario's first own number).
default_own_number = ""


def set_default_own(number: str) -> None:
    global default_own_number
    default_own_number = number


def format_event(ev: dict) -> str:
    """One call monitor line (with its line break) from an event object."""
    if not isinstance(ev, dict) or not ev.get("kind"):
        raise ConfigError('an event needs "kind" (CALL, RING, CONNECT, DISCONNECT or other)')
    kind = str(ev["kind"])
    upper = kind.upper()
    stamp = str(ev.get("stamp") or monitor_stamp())
    cid = str(ev.get("id", 0))
    remote = str(ev.get("remote", ""))
    own = str(ev.get("own", default_own_number))
    ext = str(ev.get("ext", ev.get("extension", "0")))
    line = str(ev.get("line", "SIP0"))
    if "fields" in ev:
        rest = [str(f) for f in ev["fields"]]
    elif upper == "RING":
        rest = [remote, own, line]
    elif upper == "CALL":
        rest = [ext, own, remote, line]
    elif upper == "CONNECT":
        rest = [ext, remote]
    elif upper == "DISCONNECT":
        rest = [str(ev.get("seconds", ev.get("duration", 0)))]
    else:
        rest = []
    text = ";".join([stamp, kind, cid] + rest)
    if ev.get("trailing", True):
        text += ";"
    return text + str(ev.get("eol", "\r\n"))


def check_schedule(config: dict) -> None:
    """Raises for a schedule entry that would fail when its time comes."""
    for item in config.get("on_connect", []) + config.get("on_start", []):
        event_bytes(item)
        float(item.get("at_ms", 0))


def event_bytes(item: dict) -> bytes:
    """Bytes of one scheduled/batched item: a call event, {"raw": text} or {"base64": data}."""
    if "base64" in item:
        return base64.b64decode(item["base64"])
    if "raw" in item:
        return str(item["raw"]).encode("utf-8")
    return format_event(item).encode("utf-8")


def repeated_pieces(data: bytes, repeat: int) -> Iterator[bytes]:
    """`repeat` copies of data in a row, as pieces of about 1 MiB."""
    if not data:
        return
    piece = data * max(1, (1 << 20) // len(data))
    whole, rest = divmod(len(data) * repeat, len(piece))
    yield from itertools.repeat(piece, whole)
    if rest:
        yield piece[:rest]


class CallMonitor:
    """The router's call monitor port: any number of clients, one text stream."""

    def __init__(self, port: int, scheduler: Scheduler, config: dict) -> None:
        self.listener = Listener("monitor", port, self._serve_client)
        self.scheduler = scheduler
        self.config = config
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._write_lock = threading.Lock()        # keeps writes (and split halves) in order
        self._clients: list[Connection] = []
        self._connections_seen = 0
        self.silent = False
        self.dropped_while_silent = 0
        self._split_next: dict | None = None
        self._rebooting = False
        self._next_id = itertools.count(int(config.get("first_auto_id", 10)))

    # -- connections -----------------------------------------------------
    def _serve_client(self, conn: Connection) -> None:
        sock = conn.sock
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(1.0)
        with self._cond:
            self._clients.append(conn)
            self._connections_seen += 1
            first = self._connections_seen == 1
            self._cond.notify_all()
        log(f"monitor client {conn.addr} connected")
        schedule = self.config.get("on_connect", [])
        if schedule and (first or not self.config.get("once", False)):
            self._schedule_cycle(schedule, conn)
        try:
            while True:
                try:
                    if not sock.recv(4096):       # the router ignores what clients send
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
        finally:
            with self._cond:
                if conn in self._clients:
                    self._clients.remove(conn)
                self._cond.notify_all()
            log(f"monitor client {conn.addr} gone")

    def _schedule_cycle(self, schedule: list, conn: Connection) -> None:
        for item in schedule:
            self.scheduler.call_later(float(item.get("at_ms", 0)) / 1000.0,
                                      lambda item=item: self._send_item(item, only=conn))
        repeat_ms = float(self.config.get("repeat_ms", 0))
        if repeat_ms > 0:
            def again() -> None:
                with self._lock:
                    if conn not in self._clients:
                        return                  # the client has left: the cycle ends
                self._schedule_cycle(schedule, conn)
            self.scheduler.call_later(repeat_ms / 1000.0, again)

    def client_count(self) -> int:
        with self._lock:
            return len(self._clients)

    def wait_clients(self, n: int, timeout_s: float) -> int:
        deadline = time.monotonic() + timeout_s
        with self._cond:
            while len(self._clients) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return len(self._clients)

    def start_schedule(self) -> None:
        for item in self.config.get("on_start", []):
            self.scheduler.call_later(float(item.get("at_ms", 0)) / 1000.0,
                                      lambda item=item: self._send_item(item))

    def _send_item(self, item: dict, only: Connection | None = None) -> None:
        with self._lock:
            if only is not None and only not in self._clients:
                return                          # that client has left meanwhile
        self.send(event_bytes(item), split=bool(item.get("split")), split_at=item.get("split_at"),
                  split_delay_ms=item.get("split_delay_ms", 50), only=only)

    # -- writing ---------------------------------------------------------
    def split_next(self, at: int | None, delay_ms: float) -> None:
        with self._lock:
            self._split_next = {"at": at, "delay_ms": delay_ms}

    def send(self, data: bytes, split: bool = False, split_at: int | None = None,
             split_delay_ms: float = 50, only: Connection | None = None, repeat: int = 1) -> int:
        """Writes data to every client (or one); returns how many got it.

        split: the data goes out as two TCP segments (first part, ~delay, rest).
        repeat: the data goes out that many times in a row, in pieces of about 1 MiB, so that a
        flood of any size is never held whole; such a write is not split.
        """
        with self._write_lock:
            with self._lock:
                if self.silent:                 # a hung router: the stream stays open but quiet
                    self.dropped_while_silent += 1
                    return 0
                targets = [only] if only is not None else list(self._clients)
                targets = [c for c in targets if c in self._clients]
                if self._split_next is not None and not split and repeat == 1:
                    split = True
                    split_at = self._split_next["at"]
                    split_delay_ms = self._split_next["delay_ms"]
                if split:
                    self._split_next = None
            if repeat > 1:
                parts = repeated_pieces(data, repeat)
                split = False
            elif split and len(data) >= 2:
                at = int(split_at) if split_at is not None else len(data) // 2
                at = min(max(at, 1), len(data) - 1)
                parts = [data[:at], data[at:]]
            else:
                parts = [data]
            alive = list(targets)
            for n, part in enumerate(parts):
                if n and split:
                    time.sleep(float(split_delay_ms) / 1000.0)
                for conn in list(alive):
                    try:
                        conn.sock.sendall(part)
                    except OSError:
                        alive.remove(conn)
                        conn.shutdown()
            if data:
                times = f" {repeat} times" if repeat > 1 else ""
                log(f"monitor sent {data[:200]!r}{times} to {len(alive)} client(s)")
            return len(alive)

    def drop(self) -> int:
        return self.listener.close_connections()

    def reboot(self, ms: float, also: list[Listener] | None = None) -> None:
        """Closes the listener (and `also`) with all clients; listens again after ms."""
        with self._lock:
            if self._rebooting:
                raise ConfigError("a reboot is already in progress")
            self._rebooting = True
        listeners = [self.listener] + list(also or [])
        for listener in listeners:
            listener.close()

        def reopen() -> None:
            for listener in listeners:
                try:
                    listener.open(retry_s=5.0)
                except OSError as exc:
                    warn(f"{listener.name} port {listener.port} could not be reopened: {exc}")
            with self._lock:
                self._rebooting = False
        self.scheduler.call_later(ms / 1000.0, reopen)

    def listen(self, on: bool) -> bool:
        """Stops the call monitor port (closing its clients) or opens it again on the same
        port; the TR-064 ports stay as they are. Returns whether it listens now."""
        with self._lock:
            if self._rebooting:
                raise ConfigError("a reboot is in progress")
        if on and not self.listener.listening:
            self.listener.open(retry_s=5.0)
        elif not on and self.listener.listening:
            self.listener.close()
        return self.listener.listening

    def next_auto_id(self) -> int:
        return next(self._next_id)
