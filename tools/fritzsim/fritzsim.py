#!/usr/bin/env python3
"""fritzsim - a FRITZ!Box router simulator for Telquist's integration tests and demos.

The simulator offers, on 127.0.0.1 only, the router services Telquist talks to:

* the call monitor (a TCP text stream, the router's port 1012), with scripted
  events and transport faults (split lines, batched lines, raw bytes, dropped
  connections, silence, a reboot that refuses connections for a while);
* TR-064 over plain HTTP (the router's port 49000) and over TLS (the router's
  "security port"): device and service descriptions, GetSecurityPort, the
  OnTel call list and phone book actions, the VoIP dial and hang-up actions,
  HTTP Digest authentication as the router does it, scripted SOAP faults and
  HTTP errors, and the call list and phone book downloads;
* a control interface (HTTP with JSON) through which a test injects call
  events and faults, replaces the call list and phone books and reads back
  every request that reached the TR-064 ports.

Start:  fritzsim.py --scenario FILE.json [--monitor-port N] [--tr064-port N]
                    [--tls-port N] [--control-port N] [--user U --password P]
                    [--exit-on-stdin-eof] [--verbose]

When all ports listen, one line is printed to stdout:
    READY {"monitor":P1,"tr064":P2,"tls":P3,"control":P4}
The program ends on SIGTERM/SIGINT, on POST /shutdown of the control
interface, or when stdin closes if --exit-on-stdin-eof is given.

Only the Python 3 standard library and the `openssl` command (for the
throw-away TLS certificate) are needed. This file reads the arguments and
starts the services; they live in the package sim/ beside it. See README.md
beside this file.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The package sim/ sits beside this file; it is found even where Python leaves the
# script's folder off the search path (-I, -P, PYTHONSAFEPATH). The simulator runs
# from the source tree and leaves no __pycache__ folders there.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

from sim.control import Control  # noqa: E402
from sim.listener import LOOPBACK, Listener  # noqa: E402
from sim.log import log, set_verbose, warn  # noqa: E402
from sim.monitor import CallMonitor, check_schedule, set_default_own  # noqa: E402
from sim.router import Router  # noqa: E402
from sim.scenario import ConfigError, load_scenario  # noqa: E402
from sim.scheduler import Scheduler  # noqa: E402
from sim.tls import make_certificate, server_context  # noqa: E402
from sim.tr064 import Tr064  # noqa: E402


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description="FRITZ!Box router simulator (loopback only)")
    p.add_argument("--scenario", required=True, help="scenario JSON file")
    p.add_argument("--monitor-port", type=int, default=0, help="call monitor port (0: any free)")
    p.add_argument("--tr064-port", type=int, default=0, help="plain TR-064 port (0: any free)")
    p.add_argument("--tls-port", type=int, default=0, help="TLS (security) port (0: any free)")
    p.add_argument("--control-port", type=int, default=0, help="control interface port (0: any free)")
    p.add_argument("--user", help="TR-064 user name (overrides the scenario)")
    p.add_argument("--password", help="TR-064 password (overrides the scenario)")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="end when stdin is closed")
    p.add_argument("--verbose", action="store_true", help="log to stderr")
    return p.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    set_verbose(args.verbose)
    try:
        scenario = load_scenario(args.scenario)
        creds = scenario.get("credentials", {})
        user = args.user if args.user is not None else str(creds.get("user", ""))
        password = args.password if args.password is not None else str(creds.get("password", ""))
        router = Router(scenario, user, password)
        set_default_own(router.default_own)
        check_schedule(scenario.get("monitor", {}))   # a bad schedule fails now, not mid-run
    except (OSError, ValueError, TypeError, AttributeError, ConfigError) as exc:
        warn(f"cannot load scenario {args.scenario}: {exc}")
        return 2

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    tmpdir = tempfile.mkdtemp(prefix="fritzsim-")
    scheduler = Scheduler()
    listeners: list[Listener] = []
    try:
        try:
            cert, key = make_certificate(tmpdir)
        except (OSError, subprocess.SubprocessError) as exc:
            warn(f"cannot create the TLS certificate with openssl: {exc}")
            return 2
        monitor = CallMonitor(args.monitor_port, scheduler, scenario.get("monitor", {}))
        tr064 = Tr064(router, monitor, scheduler)
        tr064.tls_context = server_context(cert, key)
        plain = Listener("tr064", args.tr064_port, tr064.serve_plain)
        tls = Listener("tls", args.tls_port, tr064.serve_tls)
        control = Control(router, monitor, plain, tls, scheduler, stop)
        control_listener = Listener("control", args.control_port, control.serve)
        for listener in (monitor.listener, plain, tls, control_listener):
            try:
                listener.open()
            except OSError as exc:
                warn(f"cannot listen for {listener.name} on {LOOPBACK}:{listener.port}: {exc}")
                return 2
            listeners.append(listener)
        router.ports = {"monitor": monitor.listener.port, "tr064": plain.port,
                        "tls": tls.port, "control": control_listener.port}

        if args.exit_on_stdin_eof:
            def watch_stdin() -> None:
                # os.read on the descriptor: a daemon thread blocked inside the
                # buffered sys.stdin object would abort the interpreter at exit.
                fd = sys.stdin.fileno()
                try:
                    while os.read(fd, 4096):
                        pass
                except OSError:
                    pass
                stop.set()
            threading.Thread(target=watch_stdin, name="stdin", daemon=True).start()

        monitor.start_schedule()
        sys.stdout.write("READY " + json.dumps(router.ports, separators=(",", ":")) + "\n")
        sys.stdout.flush()
        # Poll instead of stop.wait(): the signal handlers call stop.set() on
        # this thread, which would deadlock inside Event.wait()'s own lock.
        while not stop.is_set():
            time.sleep(0.1)
        log("shutting down")
        return 0
    finally:
        scheduler.stop()
        for listener in listeners:
            try:
                listener.close()
            except OSError:
                pass
        shutil.rmtree(tmpdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
