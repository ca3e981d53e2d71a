"""TLS peers that only the wine suite needs: servers limited to an old TLS version, and https
proxies (a TLS front in front of the suite's tinyproxy)."""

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
