"""Diagnostics of the simulator: log lines (only with --verbose) and warnings, both on stderr."""

from __future__ import annotations

import sys

_verbose = False


def set_verbose(on: bool) -> None:
    global _verbose
    _verbose = on


def log(msg: str) -> None:
    """Diagnostics go to stderr; stdout carries only the READY line."""
    if _verbose:
        sys.stderr.write(f"fritzsim: {msg}\n")
        sys.stderr.flush()


def warn(msg: str) -> None:
    sys.stderr.write(f"fritzsim: {msg}\n")
    sys.stderr.flush()
