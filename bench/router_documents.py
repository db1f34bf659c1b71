#!/usr/bin/env python3
"""Writes one of the router's largest answers to stdout, made by the router simulator's own code
(tools/fritzsim/sim), for bench_xml_to_json:

    bench/router_documents.py phonebook CONTACTS    a phone book in today's layout (UTF-8)
    bench/router_documents.py calllist CALLS        a call list, newest call first

The contents come from a fixed seed, so every run measures the same kind of bytes."""

from __future__ import annotations

import datetime as dt
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "fritzsim"))

from sim.documents import build_calllist, build_phonebook, normalize_call  # noqa: E402

FIRST = ["Anna", "Jürgen", "Käthe", "Özlem", "Lukas", "Sophie", "Matthias", "Zoë", "Björn", "Grete",
         "Hans-Peter", "Ulrike", "Mehmet", "Friederike", "Tobias", "Dörte"]
LAST = ["Müller", "Schäfer", "Weiß", "Groß", "Köhler", "Nguyen", "Schmidt", "Becker", "Jäger",
        "Öztürk", "Hoffmann", "Straßburger", "Lange", "Fuchs", "Bäcker", "Wójcik"]
FIRMS = ["Bäckerei Köhler", "Autohaus Süd GmbH", "Praxis Dr. Weiß & Partner", "Stadtwerke Köln",
         "Hausverwaltung Groß <Nord>"]
TYPES = ["home", "mobile", "work", "fax_work"]


def number(rng: random.Random) -> str:
    if rng.random() < 0.4:
        return "01" + rng.choice("567") + str(rng.randrange(10)) + str(rng.randrange(10**7, 10**8))
    return "0" + str(rng.randrange(20, 999)) + str(rng.randrange(10**5, 10**7))


def phonebook(contacts: int, rng: random.Random) -> bytes:
    entries = []
    for n in range(contacts):
        name = (rng.choice(FIRMS) if rng.random() < 0.1
                else f"{rng.choice(FIRST)} {rng.choice(LAST)}")
        numbers = [{"number": number(rng), "type": rng.choice(TYPES)}
                   for _ in range(rng.choice([1, 1, 2, 2, 3]))]
        emails = [f"kontakt{n}@example.org"] if rng.random() < 0.3 else []
        entries.append({"name": name, "uniqueid": n + 1, "category": int(rng.random() < 0.05),
                        "numbers": numbers, "emails": emails})
    return build_phonebook({"id": 0, "name": "Telefonbuch", "timestamp": 1714557600,
                            "contacts": entries})


def calllist(calls: int, rng: random.Random) -> bytes:
    now = dt.datetime(2024, 5, 1, 12, 0)
    rows = []
    for n in range(calls):
        kind = rng.choice([1, 1, 1, 2, 2, 3, 3, 10])
        call = {"type": kind, "remote": number(rng) if rng.random() < 0.9 else "",
                "own": rng.choice(["4711", "4712", "SIP: 4711"]),
                "name": f"{rng.choice(FIRST)} {rng.choice(LAST)}" if rng.random() < 0.5 else "",
                "device": rng.choice(["FON1: Telefon", "Anrufbeantworter", "Mobilteil 2"]),
                "port": rng.choice(["1", "10", "40"]), "numbertype": "sip",
                "duration": rng.randrange(0, 3600) if kind != 2 else 0,
                "ago_minutes": 7 * n + rng.randrange(7)}
        rows.append(normalize_call(call, n, calls, now, "4711"))
    return build_calllist(rows, {})


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[1] not in ("phonebook", "calllist") or not sys.argv[2].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    rng = random.Random(20240501)
    build = phonebook if sys.argv[1] == "phonebook" else calllist
    sys.stdout.buffer.write(build(int(sys.argv[2]), rng))
    return 0


if __name__ == "__main__":
    sys.exit(main())
