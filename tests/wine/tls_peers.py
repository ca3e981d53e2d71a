"""TLS peers that only the wine suite needs: servers limited to an old TLS version, and https
proxies (a TLS front in front of the suite's tinyproxy)."""

from __future__ import annotations

import contextlib
import select
import socket
import ssl
import threading
import warnings
from typing import Optional

IO_TIMEOUT = 30.0  # seconds; no read or write waits longer
PIECE = 65536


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


def _close(sock: socket.socket) -> None:
    with contextlib.suppress(OSError):
        sock.shutdown(socket.SHUT_RDWR)
    with contextlib.suppress(OSError):
        sock.close()


class TlsFront:
    """Takes TLS connections on `address` and relays the bytes inside to `upstream` (a plain
    TCP server): with tinyproxy upstream, an https proxy. Records every handshake."""

    def __init__(self, address: tuple[str, int], context: ssl.SSLContext,
                 upstream: tuple[str, int]):
        self.address, self.upstream, self._context = address, upstream, context
        self._lock = threading.Lock()
        self._handshakes: list[str] = []  # the version, or the error
        self._relayed = 0  # bytes the client sent inside TLS
        self._listener: Optional[socket.socket] = None
        self._threads: list[threading.Thread] = []
        self._open: set[socket.socket] = set()
        self._stopping = threading.Event()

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

    def __enter__(self) -> "TlsFront":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(self.address)
        listener.listen(16)
        listener.settimeout(0.2)  # so the accept loop sees a stop soon
        self._listener = listener
        self._spawn(self._accept_loop)
        return self

    def __exit__(self, *exc) -> None:
        self._stopping.set()
        with self._lock:
            for sock in self._open:
                _close(sock)
        for thread in list(self._threads):
            thread.join(timeout=5)
        self._listener.close()

    def _spawn(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads = [t for t in self._threads if t.is_alive()] + [thread]
        thread.start()

    def _track(self, sock: socket.socket) -> None:
        with self._lock:
            self._open.add(sock)

    def _accept_loop(self) -> None:
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._track(sock)
            self._spawn(self._serve, sock)

    def _serve(self, sock: socket.socket) -> None:
        sock.settimeout(IO_TIMEOUT)
        try:
            client = self._context.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError) as error:
            with self._lock:
                self._handshakes.append(f"failed: {error!r}")
            _close(sock)
            return
        with self._lock:
            self._handshakes.append(client.version() or "?")
        self._track(client)
        try:
            upstream = socket.create_connection(self.upstream, timeout=IO_TIMEOUT)
        except OSError:
            _close(client)
            return
        self._track(upstream)
        self._relay(client, upstream)

    # One thread for both ways: an OpenSSL connection must not be read in one thread while it
    # is written in another.
    def _relay(self, client: ssl.SSLSocket, upstream: socket.socket) -> None:
        try:
            while not self._stopping.is_set():
                if client.pending():
                    readable = [client]
                else:
                    readable = select.select([client, upstream], [], [], IO_TIMEOUT)[0]
                if not readable:
                    return  # idle for too long
                for source in readable:
                    target = upstream if source is client else client
                    try:
                        data = source.recv(PIECE)
                    except ssl.SSLWantReadError:
                        continue
                    if not data:
                        return
                    if source is client:
                        with self._lock:
                            self._relayed += len(data)
                    target.sendall(data)
        except (OSError, ssl.SSLError):
            pass
        finally:
            _close(client)
            _close(upstream)
