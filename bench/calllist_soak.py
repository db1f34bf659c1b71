#!/usr/bin/env python3
"""Soak of the call log against the router simulator: CALLS calls ring (unique callers, own
numbers 4711 and 4712 watched, 4713 not; answered or missed at random) while `telquist-cli
monitor --identify` is stopped and started at random moments (SIGTERM or SIGKILL) and the
simulator reboots at random moments (the monitor port alone or every port). Calls that ring
while the program is away reach only the router's call list. Afterwards the program is started
again (after two minutes, as the import leaves the calls of the last minutes to a later merge)
until the imports bring nothing more; then every call that rang for a watched number
must be in the call log exactly once (current table and archives).

    calllist_soak.py CLI [--calls 2000] [--seconds 300] [--seed N]

Prints the figures as one JSON object; exit code 1 when a call was lost or doubled.
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "Sommer2024!"
CALL_TABLE_STRUCTURE = ('"ID","14","0"\r\n"MSGUID","16","1"\r\n"MSGSUBJECT","16","1"\r\n'
                        '"MSGFROM","16","1"\r\n"MSGACCOUNT","16","1"\r\n"CalledNumber","16","1"\r\n'
                        '"XADRESS","16","1"\r\n"DATE","11","0"\r\n')


def write_settings(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("cp1252"))


class Sim:
    def __init__(self, folder):
        scenario = os.path.join(folder, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"credentials": {"user": "telquist", "password": PASSWORD},
                       "own_numbers": ["4711", "4712", "4713"]}, f)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools/fritzsim/fritzsim.py"), "--scenario", scenario,
             "--exit-on-stdin-eof"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY "):
            raise SystemExit("fritzsim did not start")
        self.ports = json.loads(line[6:])

    def post(self, path, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.ports['control']}{path}",
                                         data=json.dumps(body).encode(), method="POST")
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as error:
            return json.loads(error.read())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Program:
    def __init__(self, cli, env):
        self.cli, self.env, self.proc = cli, env, None
        self.starts = 0

    def start(self, seconds=0):
        args = [self.cli, "monitor", "--identify"] + (["--for", str(seconds)] if seconds else [])
        self.proc = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.starts += 1

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, kill):
        if not self.running():
            return
        self.proc.send_signal(signal.SIGKILL if kill else signal.SIGTERM)
        self.proc.communicate(timeout=60)
        self.proc = None

    def run_once(self, seconds):
        """A start that ends by itself; the number of calls it reported."""
        self.start(seconds)
        out, _ = self.proc.communicate(timeout=seconds + 120)
        self.proc = None
        return len([line for line in out.splitlines() if line.strip()])


def logged_calls(cli, env, data):
    folder = os.path.join(data, "newcalls")
    structure = os.path.join(folder, "soak.struct")
    with open(structure, "w", newline="") as f:
        f.write(CALL_TABLE_STRUCTURE)
    calls = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".file") or name == "deletions.file":
            continue
        dump = subprocess.run([cli, "table", "dump", structure, os.path.join(folder, name)],
                              env=env, capture_output=True, text=True, check=True)
        table = json.loads(dump.stdout)
        fields = table["fields"]
        names = [f["name"] if isinstance(f, dict) else f for f in fields]
        for record in table["records"]:
            row = record if isinstance(record, dict) else dict(zip(names, record))
            calls.append((row.get("MSGACCOUNT", ""), row.get("MSGFROM", "")))
    os.remove(structure)
    return calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)

    work = tempfile.mkdtemp(prefix="calllist-soak-")
    env = dict(os.environ, TELQUIST_DATA_ROOT=os.path.join(work, "data"),
               TELQUIST_TEMP_ROOT=os.path.join(work, "temp"), TELQUIST_SILENT="1")
    data = os.path.join(work, "data", "Dorvalis-ClientRoot", "default", "telquist")
    sim = Sim(work)
    cipher = subprocess.run([args.cli, "cipher", "encode", PASSWORD], env=env,
                            capture_output=True, text=True, check=True).stdout.strip()
    write_settings(os.path.join(data, "tapi.fritzbox.txt"),
                   ["UserName=telquist", "Url=127.0.0.1", f"Port={sim.ports['tr064']}",
                    f"Password={cipher}", f"TCPIPPort={sim.ports['monitor']}", "MSN=4711,4712",
                    "call_in=1", "call_Out=0"])
    write_settings(os.path.join(data, "telquist.txt"),
                   ["Web_Enabled=0", "AutoGoDorvalisAdress=0",
                    f"INetBook_SetupURL=http://127.0.0.1:{sim.ports['tr064']}/reverse/[Number]"])

    program = Program(args.cli, env)
    rung = []
    figures = {"seed": args.seed, "calls": args.calls, "restarts": 0, "kills": 0, "reboots": 0,
               "rung_while_away": 0}

    def ring(n):
        own = rng.choice(["4711", "4711", "4712", "4713"])
        caller = f"0301{n:06d}"
        answer = sim.post("/ring", {"remote": caller, "own": own, "id": n % 10,
                                    "answered": rng.random() < 0.6})
        rung.append((own, caller))
        if answer.get("clients", 0) == 0:
            figures["rung_while_away"] += 1

    # The first call rings into a watching program: the log then has a call to compare with.
    program.start()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        state = json.loads(urllib.request.urlopen(
            f"http://127.0.0.1:{sim.ports['control']}/monitor?wait_clients=1&timeout_ms=1000").read())
        if state["clients"] >= 1:
            break
    ring(0)
    while True:
        line = program.proc.stdout.readline()
        if not line or "0301000000" in line:
            break

    start = time.monotonic()
    pause = args.seconds * 0.8 / args.calls
    next_switch = start + rng.uniform(2, 10)
    next_reboot = start + rng.uniform(5, 30)
    for n in range(1, args.calls):
        ring(n)
        now = time.monotonic()
        if now >= next_switch:
            if program.running():
                kill = rng.random() < 0.3
                program.stop(kill)
                figures["kills" if kill else "restarts"] += 1
                next_switch = now + rng.uniform(1, 6)
            else:
                program.start()
                next_switch = now + rng.uniform(3, 15)
        if now >= next_reboot:
            if sim.post("/reboot", {"ms": rng.uniform(300, 3000), "all": rng.random() < 0.5}).get("ok"):
                figures["reboots"] += 1
            next_reboot = now + rng.uniform(5, 30)
        time.sleep(rng.uniform(0, 2 * pause))
    program.stop(False)
    figures["ringing_seconds"] = round(time.monotonic() - start, 1)

    # Start again until the imports bring nothing more (21 calls per merge). The import leaves
    # the calls of the last two minutes to a later merge, so the last calls wait that long.
    time.sleep(125)
    quiet = 0
    rounds = 0
    settle = time.monotonic()
    while quiet < 2 and rounds < 400 and time.monotonic() - settle < args.seconds * 3:
        reported = program.run_once(4)
        rounds += 1
        quiet = quiet + 1 if reported == 0 else 0
    figures["import_rounds"] = rounds
    figures["import_seconds"] = round(time.monotonic() - settle, 1)
    figures["starts"] = program.starts

    logged = logged_calls(args.cli, env, data)
    counts = {}
    for call in logged:
        counts[call] = counts.get(call, 0) + 1
    watched = [call for call in rung if call[0] in ("4711", "4712")]
    figures["watched_calls"] = len(watched)
    figures["logged"] = len(logged)
    figures["lost"] = sum(1 for call in watched if counts.get(call, 0) == 0)
    figures["doubled"] = sum(counts.get(call, 0) - 1 for call in watched if counts.get(call, 0) > 1)
    figures["unwatched_logged"] = sum(n for (own, _), n in counts.items() if own not in ("4711", "4712"))
    sim.stop()
    print(json.dumps(figures))
    if figures["lost"] or figures["doubled"] or figures["unwatched_logged"]:
        print(f"data kept in {work}", file=sys.stderr)
        return 1
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
