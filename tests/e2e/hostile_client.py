"""Requests that no well-behaved client sends, written on plain sockets: bodies from generators
that never end or run to gigabytes (so the test holds none of it), heads of any size, many
connections at once. Each helper gives back what the server answered, or None when it closed
the connection without an answer."""

from __future__ import annotations

import select
import socket
from dataclasses import dataclass
from typing import Iterable, Iterator, Optional

from serve_fixture import HOST, PORT, Reply, raw_connection

MAX_ANSWER = 1 << 20  # more from the server than this is a fault of its own


@dataclass
class Sent:
    bytes_sent: int
    answer: Optional[Reply]  # None: the connection was closed without an answer


def send_until_answered(chunks: Iterable[bytes], timeout: float = 60.0) -> Sent:
    """Sends the chunks on a fresh connection until the server answers or closes; then reads
    its answer. The generator is never drained past that point."""
    sent = 0
    with raw_connection(timeout) as sock:
        for chunk in chunks:
            readable, _, _ = select.select([sock], [], [], 0)
            if readable:
                break
            try:
                sock.sendall(chunk)
            except (BrokenPipeError, ConnectionResetError):
                break
            sent += len(chunk)
        return Sent(sent, read_answer(sock))


def read_answer(sock: socket.socket) -> Optional[Reply]:
    """One HTTP answer from the socket: status, headers, a Content-Length body."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            piece = sock.recv(65536)
            if not piece:
                break
            data += piece
            assert len(data) <= MAX_ANSWER, "an answer's head without end"
        head, _, body = data.partition(b"\r\n\r\n")
        if not head:
            return None
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        headers = [(name.strip(), value.strip())
                   for name, _, value in (line.partition(":") for line in header_lines)]
        answer = Reply(int(status_line.split()[1]), headers, body)
        length = int(answer.header("Content-Length") or "0")
        assert length <= MAX_ANSWER, f"an answer of {length} bytes"
        while len(answer.body) < length:
            piece = sock.recv(65536)
            if not piece:
                break
            answer.body += piece
    except ConnectionResetError:
        if not data:
            return None
        raise
    return answer


def head(method: str, path: str, headers: Iterable[tuple[str, str]]) -> bytes:
    lines = [f"{method} {path} HTTP/1.1", f"Host: {HOST}:{PORT}"]
    lines += [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def repeated(piece: bytes, total: Optional[int] = None) -> Iterator[bytes]:
    """`piece` again and again, up to `total` bytes in all (None: for ever)."""
    sent = 0
    while total is None or sent < total:
        chunk = piece if total is None else piece[:total - sent]
        sent += len(chunk)
        yield chunk


def chunked(pieces: Iterable[bytes]) -> Iterator[bytes]:
    """The pieces in HTTP/1.1 chunked framing, no last chunk."""
    for piece in pieces:
        yield b"%x\r\n" % len(piece) + piece + b"\r\n"


BOUNDARY = "hostile-boundary-5c1e"


def multipart_part(field: str, file_name: str, content: Iterable[bytes]) -> Iterator[bytes]:
    """One multipart/form-data file part around `content`, closed by the last boundary."""
    yield (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{field}\"; "
           f"filename=\"{file_name}\"\r\nContent-Type: image/png\r\n\r\n").encode()
    yield from content
    yield f"\r\n--{BOUNDARY}--\r\n".encode()


def multipart_overhead(field: str, file_name: str) -> int:
    return sum(len(piece) for piece in multipart_part(field, file_name, []))
