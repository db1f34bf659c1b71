#!/usr/bin/env python3
"""Writes call files of past days into a Telquist data folder, for demo runs and benchmarks.

    demo_calls.py DATAFOLDER [--days N] [--count N] [--seed N]

Every call becomes "newcalls/yyyy-mm-dd/Call-<32 hex digits>.json" as the program itself logs
it; `telquist-cli calllog merge` then folds them into the call table. With --count the calls
are spread evenly over the days; without it each day gets a handful of office calls.
Standard library only.
"""
import argparse
import datetime as dt
import json
import os
import random
import uuid

CALLERS = [
    ("0221987654", "Anna Schäfer"),
    ("030399760", "Straßenbau Groß"),
    ("08912345678", "Fahrschule Lindner"),
    ("0711765432", "Bäckerei Köhler"),
    ("0401234567", "Spedition Nordlicht GmbH & Co. KG"),
    ("06221445566", "Müller, Grete"),
    ("016098765432", "Mobil Müller"),
    ("0301234567", "Praxis Dr. Sommer\r\nBerlin-Mitte"),
    ("0511334455", "Ortsnetz Hannover"),
    ("04219988776", "Ortsnetz Bremen"),
    ("017612398765", ""),
    ("0691234987", "Ortsnetz Frankfurt am Main"),
]
OWN = ["4711", "4712"]
EPOCH = dt.datetime(1899, 12, 30)


def date_number(when: dt.datetime) -> float:
    delta = when - EPOCH
    return delta.days + (delta.seconds + delta.microseconds / 1e6) / 86400.0


def iso_date(when: dt.datetime) -> str:
    local = when.astimezone()  # local time zone of this machine
    offset = local.utcoffset() or dt.timedelta(0)
    minutes = int(offset.total_seconds() // 60)
    text = "%04d-%02d-%02dT%02d:%02d:%02d.%d" % (when.year, when.month, when.day, when.hour,
                                                 when.minute, when.second,
                                                 when.microsecond // 1000)
    if minutes > 0:
        text += "+%02d:%02d" % (minutes // 60, minutes % 60)
    return text


def write_call(folder: str, when: dt.datetime, number: str, name: str, own: str) -> None:
    call_id = "Call-" + uuid.uuid4().hex.upper()
    record = {
        "MSGUID": call_id,
        "DATE": date_number(when),
        "ISODATE": iso_date(when),
        "MSGSUBJECT": name,
        "MSGFROM": number,
        "MSGACCOUNT": own,
        "XADRESS": number,
    }
    day = os.path.join(folder, "newcalls", when.strftime("%Y-%m-%d"))
    os.makedirs(day, exist_ok=True)
    with open(os.path.join(day, call_id + ".json"), "w", encoding="utf-8") as out:
        json.dump(record, out, ensure_ascii=False)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--days", type=int, default=4)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    now = dt.datetime.now().replace(microsecond=0)
    today = now.replace(hour=0, minute=0, second=0)
    times = []
    if args.count > 0:
        span = max(1, args.days) * 86400
        for i in range(args.count):
            times.append(now - dt.timedelta(seconds=int((i + 1) * span / (args.count + 1))))
    else:
        for back in range(args.days, -1, -1):
            day = today - dt.timedelta(days=back)
            for _ in range(rng.randint(3, 7)):
                when = day + dt.timedelta(hours=rng.randint(8, 17), minutes=rng.randint(0, 59),
                                          seconds=rng.randint(0, 59))
                if when < now - dt.timedelta(minutes=5):
                    times.append(when)
    for when in times:
        number, name = rng.choice(CALLERS)
        write_call(args.folder, when, number, name, rng.choice(OWN))
    print(len(times))


if __name__ == "__main__":
    main()
