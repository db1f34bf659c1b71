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
    713: "SpecifiedArrayIndexInvalid",
    714: "NoSuchEntryInArray",
    820: "Internal Error",
}


def soap_envelope(inner: str) -> bytes:
    return ('<?xml version="1.0"?>\n'
            f'<s:Envelope xmlns:s="{SOAP_ENV_NS}" s:encodingStyle="{SOAP_ENC_NS}">\n'
            f"<s:Body>\n{inner}</s:Body>\n</s:Envelope>\n").encode("utf-8")


def soap_response(service_type: str, action: str, values: list[tuple[str, str]]) -> bytes:
    inner = f'<u:{action}Response xmlns:u="{service_type}">\n'
    inner += "".join(f"<{name}>{xml_text(value)}</{name}>\n" for name, value in values)
    inner += f"</u:{action}Response>\n"
    return soap_envelope(inner)


def soap_fault(code: int, description: str | None = None) -> bytes:
    description = description or UPNP_ERRORS.get(code, "Action Failed")
    return soap_envelope(
        "<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n"
        '<detail>\n<UPnPError xmlns="urn:dslforum-org:control-1-0">\n'
        f"<errorCode>{code}</errorCode>\n<errorDescription>{xml_text(description)}</errorDescription>\n"
        "</UPnPError>\n</detail>\n</s:Fault>\n")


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
