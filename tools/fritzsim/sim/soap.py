"""SOAP envelopes: action responses, UPnP faults, and the arguments of a request body."""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET

from .markup import xml_text

SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC_NS = "http://schemas.xmlsoap.org/soap/encoding/"

# UPnP error codes the router uses in its SOAP faults.
UPNP_ERRORS = {
    401: "Invalid Action",
    402: "Invalid Args",
    501: "Action Failed",
    600: "Argument Value Invalid",
    606: "Action Not Authorized",
    503: "Auth. failed",
    713: "SpecifiedArrayIndexInvalid",
    714: "NoSuchEntryInArray",
    820: "Internal Error",
}


SOAP_AUTH_NS = "http://soap-authentication.org/digest/2001/10/"


def soap_envelope(inner: str, header: str = "") -> bytes:
    head = f"<s:Header>\n{header}</s:Header>\n" if header else ""
    return ('<?xml version="1.0"?>\n'
            f'<s:Envelope xmlns:s="{SOAP_ENV_NS}" s:encodingStyle="{SOAP_ENC_NS}">\n'
            f"{head}<s:Body>\n{inner}</s:Body>\n</s:Envelope>\n").encode("utf-8")


def soap_auth_header(element: str, status: str, nonce: str, realm: str) -> str:
    """The router's answer in the SOAP header to a login there: Challenge (not logged in,
    with the nonce to use) or NextChallenge (logged in, with the nonce for the next request)."""
    return (f'<h:{element} xmlns:h="{SOAP_AUTH_NS}" s:mustUnderstand="1">\n'
            f"<Status>{status}</Status>\n<Nonce>{nonce}</Nonce>\n<Realm>{xml_text(realm)}</Realm>\n"
            f"</h:{element}>\n")


def soap_response(service_type: str, action: str, values: list[tuple[str, str]], header: str = "") -> bytes:
    inner = f'<u:{action}Response xmlns:u="{service_type}">\n'
    inner += "".join(f"<{name}>{xml_text(value)}</{name}>\n" for name, value in values)
    inner += f"</u:{action}Response>\n"
    return soap_envelope(inner, header)


def soap_header_login(body: bytes) -> dict[str, str] | None:
    """The login a client put into the SOAP header: {"kind": "InitChallenge" | "ClientAuth",
    "UserID", "Nonce", "Auth", "Realm"}; None without one or for a body that is no XML."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    header = root.find(f"{{{SOAP_ENV_NS}}}Header")
    if header is None:
        return None
    for kind in ("InitChallenge", "ClientAuth"):
        element = header.find(f"{{{SOAP_AUTH_NS}}}{kind}")
        if element is not None:
            login = {"kind": kind}
            login.update({child.tag.rpartition("}")[2]: (child.text or "").strip() for child in element})
            return login
    return None


def soap_fault(code: int, description: str | None = None, header: str = "") -> bytes:
    description = description or UPNP_ERRORS.get(code, "Action Failed")
    return soap_envelope(
        "<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n"
        '<detail>\n<UPnPError xmlns="urn:dslforum-org:control-1-0">\n'
        f"<errorCode>{code}</errorCode>\n<errorDescription>{xml_text(description)}</errorDescription>\n"
        "</UPnPError>\n</detail>\n</s:Fault>\n", header)


def soap_arguments(body: bytes) -> dict[str, str]:
    """Arguments of the action element in a SOAP body.

    Parsed as XML; a body that is not well-formed (e.g. an unescaped "<" in a
    number) falls back to plain matching of <NewXxx>text</NewXxx> pairs.
    """
    args: dict[str, str] = {}
    try:
        root = ET.fromstring(body)
        soap_body = root.find(f"{{{SOAP_ENV_NS}}}Body")
        if soap_body is not None and len(soap_body):
            for child in soap_body[0]:
                args[child.tag.split("}")[-1]] = child.text or ""
        return args
    except ET.ParseError:
        text = body.decode("utf-8", errors="replace")
        for m in re.finditer(r"<(New[A-Za-z0-9_\-]*)>(.*?)</\1>", text, re.S):
            args[m.group(1)] = m.group(2)
        return args
