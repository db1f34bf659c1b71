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
CALLLIST_STYLES = ("router", "simple")
PHONEBOOK_STYLES = ("modern", "legacy", "simple")


def own_line_text(own: str, numbertype: str) -> str:
    """What the router writes for the own side of a call in <Called>/<Caller>: an internet
    number as "SIP: 56789", a fixed line or ISDN number as its digits."""
    return f"SIP: {own}" if numbertype == "sip" and own else own


def normalize_call(spec: dict, index: int, count: int, now: dt.datetime,
                   default_own: str = "", style: str = "router") -> list[tuple[str, str]]:
    """Turns one scenario call into the ordered (element, text) pairs of a <Call>.

    Keys starting with an upper-case letter are router element names and are
    used verbatim; lower-case keys are conveniences (see README.md). Style "router"
    writes the own number as the router does (`SIP: 4711` beside the digits, Numbertype
    `sip` unless the call says otherwise); style "simple" writes the bare number twice
    and an empty Numbertype.
    """
    if not isinstance(spec, dict):
        raise ConfigError("every call must be a JSON object")
    ctype = str(spec.get("Type", spec.get("type", 1)))
    incoming = ctype in INCOMING_TYPES
    remote = str(spec.get("remote", ""))
    own = str(spec.get("own", default_own))
    numbertype = str(spec.get("numbertype", "sip" if style == "router" else ""))
    own_text = own_line_text(own, numbertype) if style == "router" else own
    values: dict[str, str] = {
        "Id": str(spec.get("id", 100 + count - index)),   # newest first, highest id
        "Type": ctype,
        "Name": str(spec.get("name", "")),
        "Numbertype": numbertype,
        "Device": str(spec.get("device", "")),
        "Port": str(spec.get("port", "")),
        "Duration": duration_text(spec.get("duration", 0)),
        "Count": "",
        "Path": "",
    }
    if incoming:
        values.update(Caller=remote, Called=own_text, CalledNumber=own)
    else:
        values.update(Called=remote, Caller=own_text, CallerNumber=own)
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


def _call_date(call: list[tuple[str, str]]) -> dt.datetime | None:
    try:
        return dt.datetime.strptime(dict(call).get("Date", ""), "%d.%m.%y %H:%M")
    except ValueError:
        return None


def select_calls(calls: list[list[tuple[str, str]]], query: dict[str, str],
                 stamp: int) -> list[list[tuple[str, str]]]:
    """The calls a download asks for, as the router's calllist.lua selects them:
    days=N the last N days, id=N only calls with a higher Id (newer ones), timestamp=T
    nothing when the list has not changed since the list that carried T, else the calls
    from T's minute on (dates have no seconds), max=N at most N (newest first). A call
    whose date cannot be read is kept."""
    selected = calls
    if query.get("days", "").isdigit():
        limit = dt.datetime.now() - dt.timedelta(days=int(query["days"]))
        selected = [c for c in selected if (_call_date(c) or limit) >= limit]
    if query.get("id", "").isdigit():
        newest_known = int(query["id"])
        selected = [c for c in selected
                    if not dict(c).get("Id", "").isdigit() or int(dict(c)["Id"]) > newest_known]
    if query.get("timestamp", "").isdigit():
        since = int(query["timestamp"])
        if since >= stamp:
            selected = []
        else:
            minute = dt.datetime.fromtimestamp(since).replace(second=0, microsecond=0)
            selected = [c for c in selected if (_call_date(c) or minute) >= minute]
    if query.get("max", "").isdigit():
        selected = selected[:int(query["max"])]
    return selected


def _call_element(call: list[tuple[str, str]], pretty: bool) -> str:
    if not pretty:
        return "<Call>" + "".join(f"<{n}>{xml_text(v)}</{n}>" for n, v in call) + "</Call>"
    inner = [f"<{n}>{xml_text(v)}</{n}>" if v != "" else f"<{n} />" for n, v in call]
    return "<Call>\n" + "".join(f"  {line}\n" for line in inner) + "</Call>"


def build_calllist(calls: list[list[tuple[str, str]]], query: dict[str, str],
                   stamp: int | None = None, style: str = "router") -> bytes:
    """The call list document (UTF-8) for a download with the router's query parameters.

    Style "router" is what a router sends: a declaration naming the encoding, comments
    before <timestamp>, and <Call> elements that alternate between pretty-printed and
    written whole on one line; style "simple" is a plain declaration and one element per
    line throughout."""
    stamp = int(time.time()) if stamp is None else stamp
    selected = select_calls(calls, query, stamp)
    if style == "simple":
        out = ['<?xml version="1.0"?>', "<root>", f"<timestamp>{stamp}</timestamp>"]
        for call in selected:
            out.append("<Call>")
            for name, value in call:
                out.append(f"<{name}>{xml_text(value)}</{name}>" if value != "" else f"<{name}/>")
            out.append("</Call>")
    else:
        days = query.get("days", "") if query.get("days", "").isdigit() else "-1"
        out = ['<?xml version="1.0" encoding="utf-8"?>', "<root>", f"<!-- days:{days} -->",
               f"<!-- calls:{len(selected)} -->", f"<timestamp>{stamp}</timestamp>"]
        out += [_call_element(call, n % 2 == 0) for n, call in enumerate(selected)]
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
        if book.get("style", "modern") not in PHONEBOOK_STYLES:
            raise ConfigError(f"phone book style must be one of {', '.join(PHONEBOOK_STYLES)}")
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
                        "quickdial": item.get("quickdial"), "vanity": item.get("vanity")})
    return numbers


def _number_element(num: dict, attributes: list[str], broken: bool) -> str:
    """One <number>; an empty one is written as an empty element, as routers do for a
    number field left blank. `broken` puts a line break inside the start tag."""
    attrs = " ".join(f'{name}="{xml_attr(num[name])}"' for name in attributes if num.get(name) is not None)
    start = f"<number{chr(10) if broken else ' '}{attrs}"
    if num["number"] == "":
        return start + " />"
    return f"{start}>{xml_text(num['number'])}</number>"


def _person(contact: dict, indent: str) -> list[str]:
    out = [f"{indent}<person>", f"{indent}  <realName>{xml_text(contact.get('name', ''))}</realName>"]
    if contact.get("image_url"):
        out.append(f"{indent}  <imageURL>{xml_text(contact['image_url'])}</imageURL>")
    return out + [f"{indent}</person>"]


def _doorphone(contact: dict, indent: str) -> list[str]:
    door = contact.get("doorphone")
    if not isinstance(door, dict):
        return []
    return [f"{indent}<doorphone>", f"{indent}  <videoURL>{xml_text(door.get('video_url', ''))}</videoURL>",
            f"{indent}  <openkey>{xml_text(door.get('openkey', ''))}</openkey>", f"{indent}</doorphone>"]


def _services(emails: list) -> list[str]:
    """<services> beside <telephony>, as today's layout has it, empty without e-mail addresses."""
    if not emails:
        return ["<services />"]
    return [f'<services nid="{len(emails)}">',
            *[f'<email classifier="private" id="{i}">{xml_text(e)}</email>' for i, e in enumerate(emails)],
            "</services>"]


def _modern_contact(contact: dict, stamp: int) -> list[str]:
    """A contact as today's routers write it: numbers with type, prio, id (quickdial and
    vanity where set), the first number's start tag broken over two lines, a comment with
    the count of numbers, <services> and <setup> beside <telephony>, a uniqueid only
    where the contact has one."""
    numbers = _contact_numbers(contact)
    emails = contact.get("emails", [])
    out = ["<contact>", f"<category>{xml_text(contact.get('category', 0))}</category>",
           *_person(contact, "")]
    if contact.get("uniqueid") is not None:
        out.append(f"<uniqueid>{xml_text(contact['uniqueid'])}</uniqueid>")
    out += [f'<telephony nid="{len(numbers)}">', f"<!-- numbers:{len(numbers)}-->"]
    out += [_number_element(num, ["type", "quickdial", "vanity", "prio", "id"], n == 0)
            for n, num in enumerate(numbers)]
    out += _doorphone(contact, "")
    out.append("</telephony>")
    out += _services(emails)
    doorphone = "1" if isinstance(contact.get("doorphone"), dict) else "0"
    return out + ["<setup />", f'<features doorphone="{doorphone}" />', f"<mod_time>{stamp}</mod_time>",
                  "</contact>"]


def _legacy_contact(contact: dict, n: int) -> list[str]:
    """A contact in the layout of older boxes: comments, <category/>, numbers with
    quickdial and vanity always present, uniqueid at the end."""
    numbers = _contact_numbers(contact)
    emails = contact.get("emails", [])
    out = ["    <contact>", f"      <!-- numbers {len(numbers)} -->", "      <category/>",
           *_person(contact, "      "), "      <telephony>", "        <services>",
           f"          <!-- emails {len(emails)} -->"]
    out += [f'          <email classifier="private">{xml_text(e)}</email>' for e in emails]
    out.append("        </services>")
    for num in numbers:
        num = dict(num, quickdial=num["quickdial"] or "", vanity=num["vanity"] or "")
        out.append("        " + _number_element(num, ["type", "quickdial", "vanity", "prio"], False))
    out += _doorphone(contact, "        ")
    return out + ["      </telephony>", f"      <uniqueid>{xml_text(contact.get('uniqueid', n + 1))}</uniqueid>",
                  "    </contact>"]


def _simple_contact(contact: dict, n: int, stamp: int) -> list[str]:
    """Every field in its place, one element per line, numbers on one line each."""
    numbers = _contact_numbers(contact)
    emails = contact.get("emails", [])
    out = ["<contact>", f"<category>{xml_text(contact.get('category', 0))}</category>",
           "<person>", f"<realName>{xml_text(contact.get('name', ''))}</realName>", "</person>",
           f"<uniqueid>{xml_text(contact.get('uniqueid', n + 1))}</uniqueid>", f'<telephony nid="{len(numbers)}">']
    out += [f'<number type="{xml_attr(num["type"])}" prio="{xml_attr(num["prio"])}" '
            f'id="{xml_attr(num["id"])}">{xml_text(num["number"])}</number>' for num in numbers]
    out.append("</telephony>")
    out += _services(emails)
    return out + ["<setup />", '<features doorphone="0" />', f"<mod_time>{stamp}</mod_time>", "</contact>"]


def build_phonebook(book: dict) -> bytes:
    """One phone book document in the book's encoding.

    style "modern" (default) is today's layout as real downloads show it (no owner
    attribute unless the book names one, see _modern_contact); "legacy" is the layout of
    older boxes; "simple" is a tidy form of today's layout with owner and uniqueid always
    present and no comments.
    """
    encoding = book.get("encoding", "utf-8")
    style = book.get("style", "modern")
    stamp = int(book.get("timestamp", time.time()))
    contacts = book.get("contacts", [])
    name = xml_attr(book.get("name", "Telefonbuch"))
    out = [f'<?xml version="1.0" encoding="{encoding}"?>', "<phonebooks>"]
    if style == "legacy":
        out.append(f'  <phonebook owner="{xml_attr(book.get("owner", 0))}" name="{name}">')
        out.append(f"  <!-- number of contacts {len(contacts)} -->")
        for n, contact in enumerate(contacts):
            out += _legacy_contact(contact, n)
        out.append("  </phonebook>")
    else:
        owner = book.get("owner", 1 if style == "simple" else None)
        owner_attr = f' owner="{xml_attr(owner)}"' if owner is not None else ""
        out += [f'<phonebook{owner_attr} name="{name}">', f"<timestamp>{stamp}</timestamp>"]
        for n, contact in enumerate(contacts):
            out += _simple_contact(contact, n, stamp) if style == "simple" else _modern_contact(contact, stamp)
        out.append("</phonebook>")
    out.append("</phonebooks>")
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
