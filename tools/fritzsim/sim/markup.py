"""Escaping of text for the XML documents the simulator writes."""

from __future__ import annotations

from typing import Any
from xml.sax.saxutils import escape as _xml_escape


def xml_text(value: Any) -> str:
    """Escapes text for element content."""
    return _xml_escape(str(value))


def xml_attr(value: Any) -> str:
    """Escapes text for a double-quoted attribute value."""
    return _xml_escape(str(value), {'"': "&quot;"})
