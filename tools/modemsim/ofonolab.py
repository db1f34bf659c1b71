#!/usr/bin/env python3
"""ofonolab - oFono with a simulated voice modem on a private D-Bus bus, for Telquist's tests.

Starts, all of it its own and gone again when it ends:
  * the AT modem of modemsim.py on 127.0.0.1;
  * a D-Bus system bus of its own (dbus-daemon with a configuration in a temporary folder);
  * oFono's daemon ofonod on that bus (DBUS_SYSTEM_BUS_ADDRESS), in a mount namespace of its
    own (unshare -m) in which /etc/ofono and /var/lib/ofono are replaced by temporary folders:
    ofonod reads the modem list only from its compiled-in /etc/ofono/phonesim.conf, which here
    names the simulated modem (driver "phonesim", modem "/phonesim"). The machine's own oFono
    configuration and state are not touched.

When oFono offers the modem it prints
    READY {"bus":"unix:path=...","control":PORT,"at":PORT,"modem":"/phonesim"}
and runs until its standard input closes (or SIGTERM). Where the machine cannot start it
(ofonod missing, no permission for a mount namespace), it says why on standard error and ends
with exit code 1 without a READY line. The control port is modemsim's (see there).

Needs root (for the mount namespace) and the Debian packages ofono and dbus.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

import modemsim  # noqa: E402

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

MODEM = "/phonesim"
READY_WITHIN = 20.0


def fail(message: str, log_path: str | None = None) -> int:
    print("ofonolab: " + message, file=sys.stderr)
    if log_path and os.path.exists(log_path):
        with open(log_path, encoding="utf-8", errors="replace") as log:
            tail = log.read()[-3000:]
        print("ofonolab: the end of ofonod's output:\n" + tail, file=sys.stderr)
    return 1


def modem_listed(bus: str) -> bool:
    result = subprocess.run(
        ["dbus-send", "--bus=" + bus, "--print-reply", "--reply-timeout=2000",
         "--dest=org.ofono", "/", "org.ofono.Manager.GetModems"],
        capture_output=True, text=True, timeout=10)
    return result.returncode == 0 and f'object path "{MODEM}"' in result.stdout


def stop(process: subprocess.Popen | None) -> None:
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=5)


def main() -> int:
    if os.geteuid() != 0:
        return fail("needs root for a mount namespace of its own (unshare -m)")
    for program, package in (("ofonod", "ofono"), ("dbus-daemon", "dbus"),
                             ("dbus-send", "dbus"), ("unshare", "util-linux")):
        if shutil.which(program) is None:
            return fail(f"{program} is missing (Debian package {package})")
    if not os.path.isdir("/etc/ofono") or not os.path.isdir("/var/lib/ofono"):
        return fail("/etc/ofono or /var/lib/ofono is missing (Debian package ofono)")

    modem = modemsim.Modem()
    at_port, control_port = modemsim.start(modem)
    folder = tempfile.mkdtemp(prefix="telquist-ofono-")
    bus_process = ofono_process = None
    done = {"stop": False}

    def on_signal(_signum, _frame):
        done["stop"] = True
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    try:
        socket_path = os.path.join(folder, "system_bus_socket")
        bus = "unix:path=" + socket_path
        with open(os.path.join(folder, "bus.conf"), "w", encoding="utf-8") as conf:
            conf.write(BUS_CONFIG.format(socket=socket_path))
        etc = os.path.join(folder, "etc")
        state = os.path.join(folder, "state")
        os.mkdir(etc)
        os.mkdir(state)
        with open(os.path.join(etc, "phonesim.conf"), "w", encoding="utf-8") as conf:
            conf.write(f"[{MODEM[1:]}]\nAddress=127.0.0.1\nPort={at_port}\nDriver=phonesim\n")

        bus_process = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(folder, "bus.conf"), "--nofork",
             "--nosyslog"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(socket_path):
            if bus_process.poll() is not None or time.monotonic() > deadline:
                return fail("dbus-daemon did not start a private bus")
            time.sleep(0.05)

        log_path = os.path.join(folder, "ofonod.log")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus, OFONO_AT_DEBUG="1")
        script = ('mount --bind "$1" /etc/ofono && mount --bind "$2" /var/lib/ofono && '
                  'exec ofonod -n -d')
        with open(log_path, "w", encoding="utf-8") as log:
            ofono_process = subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", etc,
                 state], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env=env)
        deadline = time.monotonic() + READY_WITHIN
        while not modem_listed(bus):
            if ofono_process.poll() is not None:
                return fail("ofonod could not be started in a mount namespace of its own "
                            f"(exit code {ofono_process.returncode})", log_path)
            if time.monotonic() > deadline:
                return fail(f"ofonod did not offer the modem {MODEM} within "
                            f"{READY_WITHIN:.0f} s", log_path)
            time.sleep(0.2)

        print("READY " + json.dumps({"bus": bus, "control": control_port, "at": at_port,
                                     "modem": MODEM}), flush=True)
        try:
            sys.stdin.read()
        except KeyboardInterrupt:
            pass
        if ofono_process.poll() is not None:
            return fail(f"ofonod ended by itself (exit code {ofono_process.returncode})",
                        log_path)
        return 0
    except KeyboardInterrupt:
        return 0
    finally:
        stop(ofono_process)
        stop(bus_process)
        if os.environ.get("OFONOLAB_KEEP_LOG"):
            print("ofonolab: logs kept in " + folder, file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
