"""Small peers that a test starts for itself, beside the shared servers of harness.py:
- `StalledServer` accepts TCP connections and never says a word (a TLS handshake that hangs);
- `ConnectionCounter` relays TCP connections to another address and counts them;
- `RecordingProxy` is an HTTP CONNECT proxy, plain or behind TLS, with or without BasicAuth,
  that records the head of every CONNECT it gets before it opens the tunnel; its answer may
  come in pieces, each after a pause.
Each is a context manager: whatever it started, it stops (threads joined, sockets closed).
"""

from __future__ import annotations

import base64
import select
import socket
import ssl
import threading
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

from listener import Listener

IO_TIMEOUT = 30.0  # no read or write waits longer
MAX_HEAD = 64 * 1024


def relay(a: socket.socket, b: socket.socket, stopping: threading.Event,
          count_from_a: Optional[Callable[[int], None]] = None) -> None:
    """Copies bytes both ways until either side closes; `count_from_a` hears how many bytes
    each piece read from `a` holds. One thread: TLS sockets are not safe to read and write from
    two threads at once."""
    sockets = [a, b]
    for sock in sockets:
        sock.settimeout(0.2)
    while not stopping.is_set():
        ready = [s for s in sockets if isinstance(s, ssl.SSLSocket) and s.pending()]
        if not ready:
            ready, _, _ = select.select(sockets, [], [], 0.2)
        for sock in ready:
            try:
                data = sock.recv(65536)
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            if not data:
                return
            if sock is a and count_from_a:
                count_from_a(len(data))
            other = b if sock is a else a
            other.settimeout(IO_TIMEOUT)
            other.sendall(data)
            other.settimeout(0.2)


class StalledServer(Listener):
    """Accepts connections and holds them open without reading or answering."""

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        self._stopping.wait(IO_TIMEOUT * 4)


class ConnectionCounter(Listener):
    """Relays each connection to `target` and counts the connections."""

    def __init__(self, address: tuple[str, int], target: tuple[str, int]):
        super().__init__(address)
        self.target = target
        self._count = 0

    @property
    def connections(self) -> int:
        with self._lock:
            return self._count

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        with self._lock:
            self._count += 1
        with self.track(socket.create_connection(self.target, timeout=IO_TIMEOUT)) as upstream:
            relay(sock, upstream, self._stopping)


@dataclass
class ConnectHead:
    raw: bytes  # the request line and headers, as received, ending in an empty line
    target: str  # "host:port"
    headers: list[tuple[str, str]]

    def header_names(self) -> list[str]:
        return [name.lower() for name, _ in self.headers]


ESTABLISHED = ((0.0, b"HTTP/1.1 200 Connection established\r\n\r\n"),)


class RecordingProxy(Listener):
    """An HTTP CONNECT proxy that records each CONNECT head. With `tls`, clients speak TLS to
    the proxy first; with `credentials` (user, password) it asks for them by BasicAuth.
    `answer` is the answer to a CONNECT it takes: pieces sent one after another, each after
    its pause in seconds."""

    def __init__(self, address: tuple[str, int], tls: Optional[ssl.SSLContext] = None,
                 credentials: Optional[tuple[str, str]] = None,
                 answer: Sequence[tuple[float, bytes]] = ESTABLISHED):
        super().__init__(address)
        self._tls = tls
        self._credentials = credentials
        self._answer = answer
        self._heads: list[ConnectHead] = []
        self._errors: list[str] = []

    @property
    def heads(self) -> list[ConnectHead]:
        with self._lock:
            return list(self._heads)

    @property
    def errors(self) -> list[str]:
        """Failed TLS handshakes and other troubles on the proxy's side."""
        with self._lock:
            return list(self._errors)

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        sock.settimeout(IO_TIMEOUT)
        if self._tls:
            try:
                sock = self.track(self._tls.wrap_socket(sock, server_side=True))
            except (OSError, ssl.SSLError) as error:
                with self._lock:
                    self._errors.append(f"TLS handshake: {error!r}")
                return
        try:
            head = _read_head(sock)
        except (OSError, ValueError) as error:
            with self._lock:
                self._errors.append(f"CONNECT head: {error!r}")
            raise
        with self._lock:
            self._heads.append(head)
        if not self._authorized(head):
            sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"e2e\"\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, port = head.target.rpartition(":")
        try:
            upstream = self.track(socket.create_connection((host, int(port)), timeout=IO_TIMEOUT))
        except OSError:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            for pause, piece in self._answer:
                if self._stopping.wait(pause):
                    return
                sock.sendall(piece)
            relay(sock, upstream, self._stopping)

    def _authorized(self, head: ConnectHead) -> bool:
        if self._credentials is None:
            return True
        token = base64.b64encode(":".join(self._credentials).encode()).decode()
        given = [v for n, v in head.headers if n.lower() == "proxy-authorization"]
        return given == [f"Basic {token}"]


def _read_head(sock: socket.socket) -> ConnectHead:
    raw = b""
    while b"\r\n\r\n" not in raw:
        data = sock.recv(4096)
        if not data:
            raise ValueError("closed inside the CONNECT head")
        raw += data
        if len(raw) > MAX_HEAD:
            raise ValueError("CONNECT head too large")
    raw = raw[: raw.index(b"\r\n\r\n") + 4]  # a client waits for the answer before TLS
    lines = raw.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    if method != "CONNECT":
        raise ValueError(f"not a CONNECT: {lines[0]!r}")
    headers = []
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers.append((name, value.strip()))
    return ConnectHead(raw, target, headers)
