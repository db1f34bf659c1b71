"""The TLS side of the security port: a throw-away self-signed certificate made with the
openssl command, and the server context that uses it."""

from __future__ import annotations

import os
import ssl
import subprocess


def make_certificate(folder: str) -> tuple[str, str]:
    """A throw-away self-signed certificate for the TLS port."""
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=fritz.box",
                    "-days", "2", "-keyout", key, "-out", cert],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60)
    return cert, key


def server_context(cert: str, key: str) -> ssl.SSLContext:
    """A server context for TLS 1.2 and later with that certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context
