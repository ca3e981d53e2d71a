"""The TCP listener under every test server written in python: an accept loop that serves each
connection on a thread of its own, and a stop that closes whatever is still open and joins the
threads, so no server outlives its test."""

from __future__ import annotations

import contextlib
import socket
import threading
from typing import Optional


class Listener:
    """Subclasses answer in `serve`; `track` the sockets they open so a stop closes them."""

    def __init__(self, address: tuple[str, int], backlog: int = 64):
        self.address = address
        self._backlog = backlog
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self._open: set[socket.socket] = set()
        self._threads: list[threading.Thread] = []
        self._listener: Optional[socket.socket] = None
        self._serving = 0  # connections accepted and not yet done with

    @property
    def serving(self) -> int:
        """How many connections are being served now."""
        with self._lock:
            return self._serving

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        """Answers one connection; whatever it raises ends only that connection."""
        raise NotImplementedError

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(self.address)
        listener.listen(self._backlog)
        listener.settimeout(0.2)  # so the accept loop sees a stop soon
        self._listener = listener
        self._spawn(self._accept_loop)
        return self

    def stop(self) -> None:
        self._stopping.set()
        with self._lock:
            for sock in list(self._open):
                close_quietly(sock, wake_readers=True)
        for thread in list(self._threads):
            thread.join(timeout=5)
        if self._listener:
            self._listener.close()
            self._listener = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def track(self, sock: socket.socket) -> socket.socket:
        with self._lock:
            self._open.add(sock)
        return sock

    def _spawn(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads = [t for t in self._threads if t.is_alive()] + [thread]
        thread.start()

    def _accept_loop(self) -> None:
        while not self._stopping.is_set():
            try:
                sock, peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._open.add(sock)
                self._serving += 1
            self._spawn(self._serve_guarded, sock, peer)

    def _serve_guarded(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        try:
            self.serve(sock, peer)
        except (OSError, ValueError):
            pass
        finally:
            close_quietly(sock)
            with self._lock:
                self._serving -= 1


def close_quietly(sock: socket.socket, wake_readers: bool = False) -> None:
    # close() alone does not wake a thread blocked reading the socket; shutdown() does.
    with contextlib.suppress(OSError):
        if wake_readers:
            sock.shutdown(socket.SHUT_RDWR)
    with contextlib.suppress(OSError):
        sock.close()
