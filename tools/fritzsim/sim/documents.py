"""The documents the router hands out besides SOAP: the call list, the phone books, and
the reverse-search page; with the checks that turn scenario data into them."""

from __future__ import annotations

import datetime as dt
import html
import time
from typing import Any
from urllib.parse import unquote

from .markup import xml_attr, xml_text
from .scenario import ConfigError


def calllist_date(when: dt.datetime) -> str:
    """Date of a call list entry: dd.mm.yy hh:mm (no seconds)."""
    return when.strftime("%d.%m.%y %H:%M")


def duration_text(value: Any) -> str:
    """Call list duration "h:mm"; an integer is seconds, rounded up to minutes."""
    if isinstance(value, (int, float)):
        minutes = (int(value) + 59) // 60
        return f"{minutes // 60}:{minutes % 60:02d}"
    return str(value)


INCOMING_TYPES = {"1", "2", "9", "10"}
INCOMING_ORDER = ["Id", "Type", "Caller", "Called", "CalledNumber", "Name", "Numbertype",
                  "Device", "Port", "Date", "Duration", "Count", "Path"]
OUTGOING_ORDER = ["Id", "Type", "Called", "Caller", "CallerNumber", "Name", "Numbertype",
                  "Device", "Port", "Date", "Duration", "Count", "Path"]


def normalize_call(spec: dict, index: int, count: int, now: dt.datetime,
                   default_own: str = "") -> list[tuple[str, str]]:
    """Turns one scenario call into the ordered (element, text) pairs of a <Call>.

    Keys starting with an upper-case letter are router element names and are
    used verbatim; lower-case keys are conveniences (see README.md).
    """
    if not isinstance(spec, dict):
        raise ConfigError("every call must be a JSON object")
    ctype = str(spec.get("Type", spec.get("type", 1)))
    incoming = ctype in INCOMING_TYPES
    remote = str(spec.get("remote", ""))
    own = str(spec.get("own", default_own))
    values: dict[str, str] = {
        "Id": str(spec.get("id", 100 + count - index)),   # newest first, highest id
        "Type": ctype,
        "Name": str(spec.get("name", "")),
        "Numbertype": str(spec.get("numbertype", "")),
        "Device": str(spec.get("device", "")),
        "Port": str(spec.get("port", "")),
        "Duration": duration_text(spec.get("duration", 0)),
        "Count": "",
        "Path": "",
    }
    if incoming:
        values.update(Caller=remote, Called=own, CalledNumber=own)
    else:
        values.update(Called=remote, Caller=own, CallerNumber=own)
    if "ago_minutes" in spec:
        values["Date"] = calllist_date(now - dt.timedelta(minutes=float(spec["ago_minutes"])))
    else:
        values["Date"] = str(spec.get("date", calllist_date(now)))
    order = list(INCOMING_ORDER if incoming else OUTGOING_ORDER)
    for key, value in spec.items():
        if key[:1].isupper():
            if key not in order:
                order.insert(order.index("Name"), key)
            values[key] = "" if value is None else str(value)
    return [(name, values.get(name, "")) for name in order]


def build_calllist(calls: list[list[tuple[str, str]]], query: dict[str, str]) -> bytes:
    """The call list document (UTF-8), honouring the router's max= and days= parameters."""
    selected = calls
    if query.get("days", "").isdigit():
        limit = dt.datetime.now() - dt.timedelta(days=int(query["days"]))
        kept = []
        for call in selected:
            date = dict(call).get("Date", "")
            try:
                if dt.datetime.strptime(date, "%d.%m.%y %H:%M") < limit:
                    continue
            except ValueError:
                pass
            kept.append(call)
        selected = kept
    if query.get("max", "").isdigit():
        selected = selected[:int(query["max"])]
    out = ['<?xml version="1.0"?>', "<root>", f"<timestamp>{int(time.time())}</timestamp>"]
    for call in selected:
        out.append("<Call>")
        for name, value in call:
            out.append(f"<{name}>{xml_text(value)}</{name}>" if value != "" else f"<{name}/>")
        out.append("</Call>")
    out.append("</root>")
    return ("\n".join(out) + "\n").encode("utf-8")


def check_phonebooks(books: Any) -> list[dict]:
    if not isinstance(books, list):
        raise ConfigError("phonebooks must be a list")
    seen = set()
    for n, book in enumerate(books):
        if not isinstance(book, dict) or not isinstance(book.get("contacts", []), list):
            raise ConfigError("every phone book must be an object with a contacts list")
        book.setdefault("id", n)
        if str(book["id"]) in seen:
            raise ConfigError(f"phone book id {book['id']} given twice")
        seen.add(str(book["id"]))
        encoding = book.get("encoding", "utf-8").lower()
        try:
            "".encode(encoding)
        except LookupError:
            raise ConfigError(f"unknown encoding {encoding}") from None
    return books


def _contact_numbers(contact: dict) -> list[dict]:
    numbers = []
    for n, item in enumerate(contact.get("numbers", [])):
        if isinstance(item, str):
            item = {"number": item}
        numbers.append({"number": str(item.get("number", "")), "type": item.get("type", "home"),
                        "prio": str(item.get("prio", "1" if n == 0 else "0")), "id": str(item.get("id", n)),
                        "quickdial": str(item.get("quickdial", "")), "vanity": str(item.get("vanity", ""))})
    return numbers


def build_phonebook(book: dict) -> bytes:
    """One phone book document in the book's encoding.

    style "modern" (default) is today's layout (number attributes type, prio,
    id; timestamp, services, features, mod_time); style "legacy" is the layout
    of older boxes (comments, quickdial/vanity attributes).
    """
    encoding = book.get("encoding", "utf-8")
    legacy = book.get("style", "modern") == "legacy"
    stamp = int(book.get("timestamp", time.time()))
    indent = "  " if legacy else ""
    out = [f'<?xml version="1.0" encoding="{encoding}"?>', "<phonebooks>",
           f'{indent}<phonebook owner="{xml_attr(book.get("owner", 0 if legacy else 1))}" '
           f'name="{xml_attr(book.get("name", "Telefonbuch"))}">']
    contacts = book.get("contacts", [])
    if legacy:
        out.append(f"  <!-- number of contacts {len(contacts)} -->")
    else:
        out.append(f"<timestamp>{stamp}</timestamp>")
    for n, contact in enumerate(contacts):
        numbers = _contact_numbers(contact)
        uid = contact.get("uniqueid", n + 1)
        emails = contact.get("emails", [])
        if legacy:
            out += ["    <contact>", f"      <!-- numbers {len(numbers)} -->", "      <category/>",
                    "      <person>", f"        <realName>{xml_text(contact.get('name', ''))}</realName>",
                    "      </person>", "      <telephony>", "        <services>",
                    f"          <!-- emails {len(emails)} -->"]
            out += [f'          <email classifier="private">{xml_text(e)}</email>' for e in emails]
            out.append("        </services>")
            for num in numbers:
                out.append(f'        <number type="{xml_attr(num["type"])}" quickdial="{xml_attr(num["quickdial"])}"'
                           f' vanity="{xml_attr(num["vanity"])}" prio="{xml_attr(num["prio"])}">'
                           f'{xml_text(num["number"])}</number>')
            out += ["      </telephony>", f"      <uniqueid>{xml_text(uid)}</uniqueid>", "    </contact>"]
        else:
            out += ["<contact>", f"<category>{xml_text(contact.get('category', 0))}</category>",
                    "<person>", f"<realName>{xml_text(contact.get('name', ''))}</realName>", "</person>",
                    f"<uniqueid>{xml_text(uid)}</uniqueid>", f'<telephony nid="{len(numbers)}">']
            for num in numbers:
                out.append(f'<number type="{xml_attr(num["type"])}" prio="{xml_attr(num["prio"])}" '
                           f'id="{xml_attr(num["id"])}">{xml_text(num["number"])}</number>')
            out.append("</telephony>")
            if emails:
                out.append(f'<services nid="{len(emails)}">')
                out += [f'<email classifier="private" id="{i}">{xml_text(e)}</email>' for i, e in enumerate(emails)]
                out.append("</services>")
            else:
                out.append("<services />")
            out += ["<setup />", '<features doorphone="0" />', f"<mod_time>{stamp}</mod_time>", "</contact>"]
    out += [f"{indent}</phonebook>", "</phonebooks>"]
    return ("\n".join(out) + "\n").encode(encoding, errors="xmlcharrefreplace")


def build_reverse_page(names: dict[str, str], number: str) -> bytes:
    """A page in the layout of a public reverse-search site, over several lines as such pages
    are: the name sits between the markers `<div class="name" title="` and
    `<a class=" name" href="` on one line. An unknown number gets a page without them."""
    number = unquote(number)
    name = names.get(number)
    if name is None:
        body = [f"  <p>Kein Treffer für {html.escape(number)}</p>"]
    else:
        body = ['  <div class="entry">',
                f'    <div class="name" title="{html.escape(name)}">'
                f'<a class=" name" href="/detail/{html.escape(number)}">{html.escape(name)}</a>'
                "</div>",
                f"    <div class=\"number\">{html.escape(number)}</div>",
                "  </div>"]
    lines = ["<!DOCTYPE html>", "<html>", "<head>", '  <meta charset="utf-8">',
             "  <title>Rückwärtssuche</title>", "</head>", "<body>",
             "  <h1>Rückwärtssuche</h1>", *body, "</body>", "</html>"]
    return ("\n".join(lines) + "\n").encode("utf-8")
