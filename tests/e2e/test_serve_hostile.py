"""`bfs-upload serve` against hostile requests: paths that are no image files, bodies and heads
without end or of gigabytes, many connections at once. Each gets a JSON failure or a refusal;
nothing is uploaded that should not be; afterwards the server still answers /heartbeat, its
peak memory stayed bounded and it holds no temporary file."""

from __future__ import annotations

import concurrent.futures
import itertools
import json
import os
import threading
from pathlib import Path
from typing import Callable, Iterator, Optional

import pytest

from hostile_client import (BOUNDARY, chunked, head, multipart_overhead, multipart_part,
                            repeated, send_until_answered)
from serve_fixture import Reply, ServeProcess, raw_connection, tiny_png

pytestmark = pytest.mark.posix_only(reason="FIFOs, /proc and /dev paths, the process's memory")

# Above the peak the server had when it started; a body held in memory would pass it by far.
MEMORY_MARGIN_KIB = 64 << 10
GIB = 1 << 30


class Served:
    """A server just started for one case, with what it had at the start."""

    def __init__(self, work: Path):
        self.spool = work / "spool"
        self.spool.mkdir(parents=True)
        self.process = ServeProcess(work, env={"TMPDIR": str(self.spool)})

    def __enter__(self) -> ServeProcess:
        serve = self.process.__enter__()
        try:
            serve.check_alive()
        except BaseException:
            serve.__exit__(None, None, None)
            raise
        self.start_peak_kib = serve.memory().hwm_kib
        return serve

    def __exit__(self, *exc) -> None:
        self.process.__exit__(*exc)
        assert not self.process.killed, "serve did not end on SIGTERM in time"

    def check_unharmed(self, e2e, uploads: int = 0) -> None:
        """Still answering, memory bounded, no temporary file held, only the uploads wanted."""
        serve = self.process
        serve.check_alive()
        peak = serve.memory().hwm_kib
        assert peak <= self.start_peak_kib + MEMORY_MARGIN_KIB, \
            f"peak memory {peak} KiB, {self.start_peak_kib} KiB at the start"
        held = [target for target in open_files(serve.pid) if str(self.spool) in target]
        assert held == [], f"temporary files still open: {held}"
        # No settling: the server keeps its connection to the service open, and it answers
        # only once an upload is done, so the records are complete.
        assert len(e2e.backend.requests) == uploads


def open_files(pid: int) -> list[str]:
    targets = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return targets


def is_refusal(answer: Optional[Reply]) -> bool:
    """Closed without an answer, or an HTTP error status."""
    return answer is None or answer.status >= 400


def describe(answer: Optional[Reply]) -> str:
    return "closed" if answer is None else f"{answer.status} {answer.body[:300]!r}"


# --- paths that are no image files ---


def fifo(tmp_path: Path) -> Path:
    path = tmp_path / "pipe.png"
    os.mkfifo(path)
    return path


def shadow_link(tmp_path: Path) -> Path:
    path = tmp_path / "shadow.png"
    path.symlink_to("/etc/shadow")
    return path


def text_file(tmp_path: Path) -> Path:
    path = tmp_path / "notes.png"
    path.write_text("not an image, whatever its name says\n")
    return path


NOT_IMAGES: dict[str, Callable[[Path], Path]] = {
    "FIFO": fifo,  # opened for reading, it would wait for a writer for ever
    "/dev/zero": lambda _: Path("/dev/zero"),  # endless
    "directory": lambda tmp_path: tmp_path,
    "symlink to /etc/shadow": shadow_link,
    "non-image file": text_file,
    "/proc file": lambda _: Path("/proc/self/environ"),  # the server's own environment
}


@pytest.mark.parametrize("case", NOT_IMAGES)
def test_no_image_path_is_uploaded(e2e, tmp_path, case):
    path = NOT_IMAGES[case](tmp_path)
    server = Served(tmp_path / "serve")
    with server as serve:
        answer = serve.post(json_body={"list": [str(path)]})
        print(f"{case}: {describe(answer)}")
        assert answer.is_json_failure(), describe(answer)
        assert b"root:" not in answer.body, "the answer shows /etc/shadow"
        server.check_unharmed(e2e)


# --- bodies and heads ---


def image_list(tmp_path: Path, count: int) -> bytes:
    image = tmp_path / "image.png"
    image.write_bytes(tiny_png())
    return json.dumps({"list": [str(image)] * count}).encode()


BODIES: dict[str, Callable[[Path], bytes]] = {
    "invalid JSON": lambda _: b'{"list":["/tmp/a.png",',
    "JSON that is no object": lambda _: b'["/tmp/a.png"]',
    "a list of 10,000 items": lambda tmp_path: image_list(tmp_path, 10_000),
}


@pytest.mark.parametrize("case", BODIES)
def test_a_body_that_names_no_images_properly_is_refused(e2e, tmp_path, case):
    body = BODIES[case](tmp_path)
    server = Served(tmp_path / "serve")
    with server as serve:
        answer = serve.post(body=body, headers=[("Content-Type", "application/json")])
        print(f"{case}: {describe(answer)}")
        assert answer.is_json_failure(), describe(answer)
        server.check_unharmed(e2e)


# Each a generator of the bytes to send: the endless ones are never held whole.
STREAMS: dict[str, Callable[[], Iterator[bytes]]] = {
    # A Content-Length of 4 EiB, then a string that never closes.
    "JSON body without end": lambda: itertools.chain(
        [head("POST", "/upload", [("Content-Type", "application/json"),
                                  ("Content-Length", str(1 << 62))]), b'{"list":["'],
        repeated(b"a" * 65536)),
    "chunked body without end": lambda: itertools.chain(
        [head("POST", "/upload", [("Transfer-Encoding", "chunked")])],
        chunked(itertools.chain([b'{"list":["'], repeated(b"a" * 65536)))),
    "10,000 headers": lambda: iter([head("POST", "/heartbeat", [
        (f"X-Filler-{i}", "x" * 20) for i in range(10_000)] + [("Content-Length", "0")])]),
    "a header of 1 MiB": lambda: iter([head("POST", "/heartbeat", [
        ("X-Filler", "x" * (1 << 20)), ("Content-Length", "0")])]),
}
# Past this much of an endless body unanswered, the server is taken to read it all.
ENDLESS_LIMIT = 2 * GIB


@pytest.mark.parametrize("case", STREAMS)
def test_a_request_without_bounds_is_refused(e2e, tmp_path, case):
    server = Served(tmp_path / "serve")
    with server:
        sent = send_until_answered(itertools.islice(STREAMS[case](), ENDLESS_LIMIT >> 16))
        print(f"{case}: {describe(sent.answer)} after {sent.bytes_sent} bytes")
        assert sent.bytes_sent < ENDLESS_LIMIT, "the server read on and on"
        assert is_refusal(sent.answer), describe(sent.answer)
        if sent.answer is not None and (sent.answer.header("Content-Type") or "").startswith(
                "application/json"):
            assert sent.answer.is_json_failure(), describe(sent.answer)
        server.check_unharmed(e2e)


@pytest.mark.slow
def test_a_part_of_2_gib_is_streamed_and_refused(e2e, tmp_path):
    """Larger than the 1 GiB an image may have: refused, never held in memory (the peak stays
    bounded) and its temporary file gone."""
    size = 2 * GIB
    content = itertools.chain([tiny_png()], repeated(b"\0" * (1 << 20), size - len(tiny_png())))
    length = size + multipart_overhead("list", "huge.png")
    stream = itertools.chain(
        [head("POST", "/upload", [("Content-Type", f"multipart/form-data; boundary={BOUNDARY}"),
                                  ("Content-Length", str(length))])],
        multipart_part("list", "huge.png", content))
    server = Served(tmp_path / "serve")
    with server:
        sent = send_until_answered(stream, timeout=300)
        print(f"2 GiB part: {describe(sent.answer)} after {sent.bytes_sent} bytes")
        assert sent.answer is None or sent.answer.is_json_failure(), describe(sent.answer)
        server.check_unharmed(e2e)


# --- clients that hold a connection ---


@pytest.mark.slow
def test_a_silent_client_is_let_go(e2e, tmp_path):
    """A connection that sends nothing: the server answers others meanwhile, and closes it
    itself after its idle time."""
    server = Served(tmp_path / "serve")
    with server as serve, raw_connection(timeout=SILENT_DEADLINE) as silent:
        serve.check_alive()
        try:
            assert silent.recv(65536) == b"", "the server said something unasked"
        except ConnectionResetError:
            pass  # closed all the same
        except TimeoutError:
            raise AssertionError(f"still open after {SILENT_DEADLINE} s") from None
        server.check_unharmed(e2e)


SILENT_DEADLINE = 120.0  # well past any idle time a server would allow


def test_a_trickling_body_holds_nothing(e2e, tmp_path):
    """While one request's body comes a byte at a time, others are answered."""
    server = Served(tmp_path / "serve")
    with server as serve, raw_connection() as slow:
        slow.sendall(head("POST", "/upload", [("Content-Length", "1000000")]) + b'{"list"')
        for _ in range(3):
            slow.sendall(b" ")
            serve.check_alive()
        server.check_unharmed(e2e)


def test_100_connections_at_once(e2e, tmp_path):
    """Uploads on 100 connections at once: each is answered, with its address or with a JSON
    failure (503: too many waiting) or refused, and exactly the answered ones are uploaded."""
    images = []
    for index in range(100):
        image = tmp_path / f"image-{index:03}.png"
        image.write_bytes(tiny_png() + index.to_bytes(2, "big"))  # each a file of its own
        images.append(image)
    start = threading.Barrier(len(images))

    def post(image: Path) -> Optional[Reply]:
        body = json.dumps({"list": [str(image)]}).encode()
        start.wait()
        return send_until_answered(iter([head("POST", "/upload", [
            ("Content-Length", str(len(body)))]) + body]), timeout=120).answer

    server = Served(tmp_path / "serve")
    with server:
        with concurrent.futures.ThreadPoolExecutor(len(images)) as pool:
            answers = list(pool.map(post, images))
        uploaded = [a for a in answers if a is not None and a.status == 200 and a.json["success"]]
        others = [a for a in answers if a not in uploaded]
        print(f"100 at once: {len(uploaded)} uploaded; "
              f"{sorted(set(describe(a) for a in others))}")
        for answer in others:
            assert answer is None or answer.is_json_failure(), describe(answer)
        assert uploaded, "not even one was served"
        server.check_unharmed(e2e, uploads=len(uploaded))
