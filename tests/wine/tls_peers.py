"""TLS peers that only the wine suite needs: servers limited to an old TLS version, https proxies
(a TLS front in front of the suite's tinyproxy), and the server of a missing issuer certificate."""

from __future__ import annotations

import socket
import ssl
import warnings
from typing import Optional

from listener import Listener
from peers import IO_TIMEOUT, relay


def tls_context(cert: str, key: str, version: Optional[ssl.TLSVersion] = None) -> ssl.SSLContext:
    """A server context; with `version`, that version alone (security level 0 lets OpenSSL 3
    offer TLS 1.0 and 1.1 at all)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if version is not None:
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():  # old versions are deprecated: that is the point
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = version
            context.maximum_version = version
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


class TlsFront(Listener):
    """Takes TLS connections on `address` and relays the bytes inside to `upstream` (a plain
    TCP server): with tinyproxy upstream, an https proxy. Records every handshake."""

    def __init__(self, address: tuple[str, int], context: ssl.SSLContext,
                 upstream: tuple[str, int]):
        super().__init__(address, backlog=16)
        self.upstream, self._context = upstream, context
        self._handshakes: list[str] = []  # the version, or the error
        self._relayed = 0  # bytes the client sent inside TLS

    @property
    def handshakes(self) -> list[str]:
        with self._lock:
            return list(self._handshakes)

    @property
    def relayed(self) -> int:
        with self._lock:
            return self._relayed

    def reset(self) -> None:
        with self._lock:
            self._handshakes.clear()
            self._relayed = 0

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        sock.settimeout(IO_TIMEOUT)
        try:
            client = self.track(self._context.wrap_socket(sock, server_side=True))
        except (OSError, ssl.SSLError) as error:
            with self._lock:
                self._handshakes.append(f"failed: {error!r}")
            return
        with self._lock:
            self._handshakes.append(client.version() or "?")
        with client, self.track(socket.create_connection(self.upstream,
                                                         timeout=IO_TIMEOUT)) as upstream:
            relay(client, upstream, self._stopping, self._count_relayed)

    def _count_relayed(self, size: int) -> None:
        with self._lock:
            self._relayed += size


class IssuerServer(Listener):
    """Serves the issuer certificate that a server's certificate names as its "CA Issuers"
    address (plain HTTP): `answer` is the certificate (DER), or None to read each request and
    never answer it. Records the target of every request."""

    def __init__(self, address: tuple[str, int], answer: Optional[bytes]):
        super().__init__(address)
        self._answer = answer
        self._targets: list[str] = []

    @property
    def targets(self) -> list[str]:
        with self._lock:
            return list(self._targets)

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        sock.settimeout(IO_TIMEOUT)
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            data = sock.recv(4096)
            if not data:
                return
            head += data
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        with self._lock:
            self._targets.append(request_line[1] if len(request_line) > 1 else "")
        if self._answer is None:
            self._stopping.wait(IO_TIMEOUT * 4)
            return
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/pkix-cert\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self._answer)
                     + self._answer)
