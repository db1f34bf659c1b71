"""Loopback TCP listeners that serve each connection on its own thread and can be
closed and opened again on the same port (the simulated reboot)."""

from __future__ import annotations

import select
import socket
import threading
import time
import traceback
from typing import Any, Callable

from .log import log

LOOPBACK = "127.0.0.1"


class Connection:
    """An accepted connection; `sock` may be replaced (e.g. by its TLS wrapper)."""

    def __init__(self, sock: socket.socket, addr: Any) -> None:
        self.sock = sock
        self.addr = addr

    def shutdown(self) -> None:
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Listener:
    """Accepts connections on 127.0.0.1:port and serves each on its own thread.

    `close()` stops listening and cuts every open connection; `open()` listens
    again on the same port number (used for the simulated reboot).
    """

    def __init__(self, name: str, port: int, handler: Callable[[Connection], None]) -> None:
        self.name = name
        self.port = port
        self._handler = handler
        self._lock = threading.Lock()
        self._sock: socket.socket | None = None
        self._accept_thread: threading.Thread | None = None
        self._conns: set[Connection] = set()

    @property
    def listening(self) -> bool:
        return self._sock is not None

    def open(self, retry_s: float = 0.0) -> None:
        deadline = time.monotonic() + retry_s
        while True:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                sock.bind((LOOPBACK, self.port))
                break
            except OSError:
                sock.close()
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        sock.listen(64)
        self.port = sock.getsockname()[1]
        with self._lock:
            self._sock = sock
        self._accept_thread = threading.Thread(
            target=self._accept_loop, args=(sock,), name=f"{self.name}-accept", daemon=True)
        self._accept_thread.start()
        log(f"{self.name} listening on {LOOPBACK}:{self.port}")

    def close(self) -> None:
        """Stops listening and shuts down every open connection."""
        with self._lock:
            sock, self._sock = self._sock, None
            conns = list(self._conns)
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)      # wakes the accept loop at once (Linux)
            except OSError:
                pass
        if self._accept_thread and self._accept_thread is not threading.current_thread():
            self._accept_thread.join(timeout=2)
        if sock is not None:
            sock.close()
        for conn in conns:
            conn.shutdown()
        log(f"{self.name} closed")

    def close_connections(self) -> int:
        """Shuts down every open connection but keeps listening."""
        with self._lock:
            conns = list(self._conns)
        for conn in conns:
            conn.shutdown()
        return len(conns)

    def _accept_loop(self, sock: socket.socket) -> None:
        while True:
            with self._lock:
                if self._sock is not sock:
                    return
            try:
                readable, _, _ = select.select([sock], [], [], 0.1)
                if not readable:
                    continue
                raw, addr = sock.accept()
            except OSError:
                continue
            conn = Connection(raw, addr)
            with self._lock:
                if self._sock is not sock:
                    raw.close()
                    return
                self._conns.add(conn)
            threading.Thread(target=self._serve, args=(conn,),
                             name=f"{self.name}-conn", daemon=True).start()

    def _serve(self, conn: Connection) -> None:
        try:
            self._handler(conn)
        except Exception:
            # A broken client must never take the simulator down.
            log(f"{self.name}: connection ended with an error:\n{traceback.format_exc()}")
        finally:
            with self._lock:
                self._conns.discard(conn)
            try:
                conn.sock.close()
            except OSError:
                pass
