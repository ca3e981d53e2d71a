"""A scripted HTTP server for the end-to-end tests.

It records every request it gets (the raw head as written, the headers in order, the body
bytes) and answers each from a queue of scripted replies, or from a default reply when the
queue is empty. It serves plain HTTP behind nginx, or TLS with http/1.1 only where the raw
request head as the client wrote it matters.

Behind nginx, the proxy passes what only it knows in X-E2E-* headers (its connection number,
the client's protocol, address and scheme, the host asked for); they are taken off the header
list and kept as the request's connection, protocol, remote, scheme and host.
"""

from __future__ import annotations

import contextlib
import gzip
import http
import itertools
import json
import re
import socket
import ssl
import struct
import threading
import time
from collections import deque
from dataclasses import dataclass, field
from typing import Callable, Optional

from listener import Listener, close_quietly

IO_TIMEOUT = 30.0  # seconds; no read or write of a test server waits longer
MAX_HEAD = 1 << 20


@dataclass
class Reply:
    """One scripted answer. Headers go out in the order given, before the computed ones."""

    status: int = 200
    body: bytes | str = b""
    headers: list[tuple[str, str]] = field(default_factory=list)
    gzip: bool = False  # body sent gzip-encoded, with "Content-Encoding: gzip"
    corrupt_gzip: bool = False  # as gzip, but the deflate data is broken right after its header
    delay: float = 0.0  # seconds to wait before the head (cut short when the test ends)
    close_mid_body: bool = False  # the whole length announced, half the body sent, then closed
    reset_before_head: bool = False  # the connection reset (RST) instead of any answer
    head: Optional[str] = None  # the whole head as sent (latin-1), instead of a computed one;
    # the body follows as it is and the connection stays open, unless `close`
    close: bool = False  # with `head`: the connection is closed right after it (a head cut off)
    early: bool = False  # sent as soon as the request head is in, the body left unread; the
    # connection is then held open and never read again until the test is over
    close_notify: bool = False  # after the reply the server closes the connection, as one
    # closes an idle connection: TLS close_notify, then FIN
    fin: bool = True  # with `close_notify`, False: no FIN; the connection is held open and
    # never read again until the test is over


def json_reply(value, status: int = 200, **options) -> Reply:
    """A JSON body: text or bytes as they are, anything else serialized."""
    body = value if isinstance(value, (str, bytes)) else json.dumps(value, ensure_ascii=False)
    return Reply(status=status, body=body, **options)


def image_reply(image_url: str, status: int = 200, **options) -> Reply:
    """The service's answer for a stored image."""
    return json_reply({"code": 0, "message": "0", "data": {"image_url": image_url}}, status,
                      **options)


def redirect(status: int, location: Optional[str] = None) -> Reply:
    headers = [] if location is None else [("Location", location)]
    return Reply(status=status, headers=headers)


IMAGE_HOST_PREFIX = "http://i0.hdslb.com/bfs/new_dyn/"


def echo_image_reply(request: "Request") -> Reply:
    """The default: an address made from the uploaded file's name, so every output line can be
    matched to its image."""
    name = request.upload_file_name() or "no-file"
    return image_reply(IMAGE_HOST_PREFIX + name)


@dataclass
class Request:
    method: str
    target: str
    version: str
    headers: list[tuple[str, str]]  # as received, in order, without the X-E2E-* ones
    body: bytes  # with any chunked coding removed
    head: bytes  # the request line and headers as received, ending in an empty line
    chunked: bool
    connection: str  # equal for requests that came over the same client connection
    protocol: str  # "HTTP/2.0" or "HTTP/1.1" as the client spoke it
    remote: str  # the client's address
    scheme: str
    host: str

    def header(self, name: str) -> Optional[str]:
        """The first value of the header, whatever the case of its name; None if absent."""
        values = self.header_values(name)
        return values[0] if values else None

    def header_values(self, name: str) -> list[str]:
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def header_names(self) -> list[str]:
        return [n for n, _ in self.headers]

    def upload_file_name(self) -> Optional[str]:
        """The file name of the "file_up" part, unescaped, if the body is such a form."""
        return upload_file_name(self.body)


def upload_file_name(body: bytes) -> Optional[str]:
    """The file name of the "file_up" part of a form body, unescaped; None if it has none."""
    match = re.search(rb'name="file_up"; filename="((?:[^"\\]|\\.)*)"', body)
    if not match:
        return None
    return re.sub(rb"\\(.)", rb"\1", match.group(1)).decode("utf-8", "replace")


class Backend(Listener):
    """A scripted HTTP server on one address; `tls` makes it a TLS server offering http/1.1."""

    def __init__(self, host: str, port: int, tls: Optional[ssl.SSLContext] = None):
        super().__init__((host, port), backlog=128)
        self._tls = tls
        self._replies: deque[Reply] = deque()
        self._requests: list[Request] = []
        self._errors: list[str] = []
        self._connection_ids = itertools.count(1)
        self.default_reply: Callable[[Request], Reply] = echo_image_reply
        # Bytes a second at which request bodies are read (a slow uplink); None: at once.
        self.body_read_rate: Optional[int] = None
        # Set when a connection has been closed after a `close_notify` reply.
        self.closed_idle = threading.Event()
        self._release = threading.Event()  # ends the holding of `early` connections

    # --- control, from the tests ---

    def script(self, *replies: Reply) -> None:
        """Queues replies; each request takes the next one, the default once they are used up."""
        with self._lock:
            self._replies.extend(replies)

    def release_held(self) -> None:
        """Lets go of the connections that `early` replies hold, so they close."""
        with self._lock:
            self._release.set()
            self._release = threading.Event()

    def reset(self) -> None:
        with self._lock:
            self._replies.clear()
            self._requests.clear()
            self._errors.clear()
            self.default_reply = echo_image_reply
            self.body_read_rate = None
            self.closed_idle = threading.Event()
        self.release_held()

    def stop(self) -> None:
        with self._lock:
            self._release.set()
        super().stop()

    @property
    def requests(self) -> list[Request]:
        with self._lock:
            return list(self._requests)

    @property
    def errors(self) -> list[str]:
        """What went wrong on the server's side (failed handshakes, broken requests)."""
        with self._lock:
            return list(self._errors)

    # --- serving ---

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        connection = f"{self.address[0]}#{next(self._connection_ids)}"
        try:
            sock.settimeout(IO_TIMEOUT)
            if self._tls:
                sock = self.track(self._tls.wrap_socket(sock, server_side=True))
            reader = sock.makefile("rb")
            while not self._stopping.is_set():
                request = _read_request(reader, sock, connection, peer[0], self._tls,
                                        self.body_read_rate, self._next_reads_body)
                if request is None:
                    return
                with self._lock:
                    self._requests.append(request)
                    reply = self._replies.popleft() if self._replies else None
                    release = self._release
                if reply is None:
                    reply = self.default_reply(request)
                if reply.delay and release.wait(reply.delay):
                    return  # the test is over: its client has long given up
                keep_open = _write_reply(sock, reply, request)
                if reply.early:
                    release.wait(IO_TIMEOUT * 4)  # neither read nor closed until the test ends
                    return
                if reply.close_notify:
                    _close_with_notify(sock, reply.fin)
                    self.closed_idle.set()
                    if not reply.fin:
                        release.wait(IO_TIMEOUT * 4)
                    return
                if not keep_open:
                    return
        except (OSError, ValueError, ssl.SSLError) as error:
            if not self._stopping.is_set():
                with self._lock:
                    self._errors.append(f"{connection}: {error!r}")
        finally:
            with self._lock:
                self._open.discard(sock)
            close_quietly(sock)

    def _next_reads_body(self) -> bool:
        """Whether the request whose head is in gets its body read: not for an early reply."""
        with self._lock:
            return not (self._replies and self._replies[0].early)


def _read_request(reader, sock, connection, remote, tls, body_read_rate: Optional[int] = None,
                  read_body: Callable[[], bool] = lambda: True) -> Optional[Request]:
    """Reads one request; None when the client closed the connection between requests. The
    body is left unread (and recorded empty) when `read_body` says so after the head."""
    head = b""
    while True:
        line = reader.readline(MAX_HEAD)
        if not line:
            if head:
                raise ValueError("connection closed inside the request head")
            return None
        head += line
        if len(head) > MAX_HEAD:
            raise ValueError("request head too large")
        if line in (b"\r\n", b"\n") and head != line:
            break
    lines = head.split(b"\r\n")
    method, target, version = lines[0].decode("latin-1").split(" ", 2)
    headers = []
    for raw in lines[1:]:
        if raw:
            name, _, value = raw.decode("latin-1").partition(":")
            headers.append((name, value.strip()))

    def first(name):
        return next((v for n, v in headers if n.lower() == name.lower()), None)

    reading = read_body()
    if reading and (first("Expect") or "").lower() == "100-continue":
        sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    chunked = (first("Transfer-Encoding") or "").lower() == "chunked"
    if not reading:
        body = b""
    elif chunked:
        body = _read_chunked(reader)
    else:
        length = int(first("Content-Length") or 0)
        body = _read_body(reader, length, body_read_rate)
        if len(body) != length:
            raise ValueError("connection closed inside the request body")

    meta = {n[6:].lower(): v for n, v in headers if n.lower().startswith("x-e2e-")}
    own = [(n, v) for n, v in headers if not n.lower().startswith("x-e2e-")]
    alpn = sock.selected_alpn_protocol() if tls else None
    return Request(
        method=method, target=target, version=version, headers=own, body=body, head=head,
        chunked=chunked,
        connection=meta.get("connection", connection),
        protocol=meta.get("protocol", version if alpn in (None, "http/1.1") else alpn),
        remote=meta.get("remote", remote),
        scheme=meta.get("scheme", "https" if tls else "http"),
        host=meta.get("host", (first("Host") or "").split(":")[0]))


def _read_body(reader, length: int, rate: Optional[int]) -> bytes:
    """`length` bytes, or fewer when the connection closes; with `rate`, no faster than that
    many bytes a second, so the client's sends wait as they would on a slow uplink."""
    if not rate:
        return reader.read(length)
    pieces, got, started = [], 0, time.monotonic()
    while got < length:
        piece = reader.read(min(64 << 10, length - got))
        if not piece:
            break
        pieces.append(piece)
        got += len(piece)
        ahead = got / rate - (time.monotonic() - started)
        if ahead > 0:
            time.sleep(ahead)
    return b"".join(pieces)


def _read_chunked(reader) -> bytes:
    body = b""
    while True:
        size = int(reader.readline(1024).split(b";")[0].strip(), 16)
        if size == 0:
            while reader.readline(MAX_HEAD) not in (b"\r\n", b"\n", b""):
                pass  # trailers
            return body
        chunk = reader.read(size)
        if len(chunk) != size:
            raise ValueError("connection closed inside a chunk")
        body += chunk
        reader.readline(16)


def encode_body(reply: Reply) -> bytes:
    body = reply.body.encode() if isinstance(reply.body, str) else reply.body
    if reply.gzip or reply.corrupt_gzip:
        body = gzip.compress(body, mtime=0)
    if reply.corrupt_gzip:
        # 0x07 opens a final deflate block of the reserved type 3, which no decoder accepts.
        body = body[:10] + b"\x07" + body[11:]
    return body


def _write_reply(sock: socket.socket, reply: Reply, request: Request) -> bool:
    """Sends the reply; True when the connection stays open for another request."""
    if reply.reset_before_head:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    body = encode_body(reply)
    if reply.head is not None:
        sock.sendall(reply.head.encode("latin-1") + body)
        return not reply.close
    names = {n.lower() for n, _ in reply.headers}
    headers = list(reply.headers)
    if body and "content-type" not in names:
        headers.append(("Content-Type", "application/json; charset=utf-8"))
    if reply.gzip or reply.corrupt_gzip:
        headers.append(("Content-Encoding", "gzip"))
    if "content-length" not in names:
        headers.append(("Content-Length", str(len(body))))
    keep_open = (request.header("Connection") or "").lower() != "close"
    keep_open = keep_open and not reply.close_mid_body and request.version == "HTTP/1.1"
    if not keep_open:
        headers.append(("Connection", "close"))
    try:
        reason = http.HTTPStatus(reply.status).phrase
    except ValueError:
        reason = "Scripted"
    head = f"HTTP/1.1 {reply.status} {reason}\r\n"
    head += "".join(f"{n}: {v}\r\n" for n, v in headers) + "\r\n"
    if reply.close_mid_body:
        sock.sendall(head.encode("utf-8") + body[: len(body) // 2])
        return False
    sock.sendall(head.encode("utf-8") + body)
    return keep_open


def _close_with_notify(sock: socket.socket, fin: bool = True) -> None:
    """Closes as a server closes an idle connection: a TLS close_notify, then FIN (unless
    `fin` is False). One shutdown call sends the alert; the peer's answer is not waited for."""
    if isinstance(sock, ssl.SSLSocket):
        # The alert goes out at once, not held back (Nagle) until the reply is acknowledged.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(0.0)
        with contextlib.suppress(OSError, ValueError):  # the peer's close_notify is not in
            sock.unwrap()
    if fin:
        close_quietly(sock)


def tls_server_context(cert: str, key: str) -> ssl.SSLContext:
    """A server context that offers http/1.1 alone by ALPN."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context
