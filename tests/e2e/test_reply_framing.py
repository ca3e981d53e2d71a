"""Hostile reply heads and bodies, sent byte for byte by the TLS backend (http/1.1): a length
that cannot frame the body fails at once, a head cut off is a failure, only gzip is decoded, an
empty Location is a missing one, a redirect's own body never matters, and no reply body grows
past 64 MiB."""

from __future__ import annotations

import gzip
import json
import re
from dataclasses import dataclass, field
from typing import Optional

import pytest

import harness
from backend import IMAGE_HOST_PREFIX, Reply, image_reply
from checks import FAILURE_PREFIX, check_output, make_images, marked, upload, uploaded_line

RAW = harness.RAW_HTTP1_ADDRESS
H2 = harness.NGINX_ADDRESS
TRANSPORT_FAILURE = re.escape(FAILURE_PREFIX) + r"\S.*"
BROKEN_OFF = r"(?!Post \")\S.*"  # a reading failure: the cause alone, no request named
TOO_LARGE = r"(?!Post \").*64 MiB.*"
# Every case ends well before this; a reply that is waited for forever fails the test here.
PATIENCE = 20

STORED_URL = IMAGE_HOST_PREFIX + "stored.png"
STORED_JSON = json.dumps({"code": 0, "message": "0", "data": {"image_url": STORED_URL}})
MiB = 1 << 20


def stored(name: str = "stored.png") -> str:
    return re.escape(uploaded_line(name).rstrip("\n"))


def head(status_line: str, *lines: str) -> str:
    return "".join(f"{line}\r\n" for line in (status_line,) + lines) + "\r\n"


def stored_with(*lines: str, status: str = "HTTP/1.1 200 OK") -> Reply:
    """The stored image's reply with a head of the given lines (and its true length)."""
    return Reply(head=head(status, "Content-Type: application/json",
                           f"Content-Length: {len(STORED_JSON)}", *lines), body=STORED_JSON)


def encoded_as(encoding: str) -> Reply:
    """The JSON reply as it stands, under a Content-Encoding that was never asked for."""
    return stored_with(f"Content-Encoding: {encoding}")


def redirect_with_body(status: int = 302, **body) -> Reply:
    return Reply(status=status, headers=[("Location", "/after")], **body)


def json_of_size(size: int) -> bytes:
    """The stored image's reply padded with blanks to exactly `size` bytes."""
    padded = STORED_JSON.encode()[:-1] + b',"padding":"'
    return padded + b" " * (size - len(padded) - 2) + b'"}'


def cut_off(head_text: str) -> Reply:
    """A reply head sent as it stands, after which the server closes the connection."""
    return Reply(head=head_text, close=True)


def gzip_bomb() -> Reply:
    """About 100 KiB on the wire, 100 MiB once decoded."""
    packed = gzip.compress(b"{" + b" " * (100 * MiB) + b"}", compresslevel=9, mtime=0)
    return Reply(head=head("HTTP/1.1 200 OK", "Content-Encoding: gzip",
                           f"Content-Length: {len(packed)}"), body=packed)


@dataclass
class Case:
    replies: list  # scripted for the backend, one per request
    lines: list[str]  # the whole of stdout, one pattern per line
    status: int
    requests: int  # how many reached the backend
    route: str = RAW
    images: int = 2
    paths: Optional[list[str]] = None  # the request targets, when they matter
    cause: Optional[str] = None  # a text the one failure line holds


AFTER = image_reply(STORED_URL)  # the reply to the request a redirect leads to
HEAD_CUT_SHORT = "ended early"  # in the cause of a reply whose head was cut off
CASES = {
    # A head that ends before its blank line: a transport failure, not an empty reply.
    "head-cut-off-before-its-end": Case(
        [cut_off("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n")],
        [TRANSPORT_FAILURE], 1, 1, cause=HEAD_CUT_SHORT),
    "head-cut-off-inside-a-line": Case(
        [cut_off("HTTP/1.1 200 OK\r\nContent-Le")], [TRANSPORT_FAILURE], 1, 1,
        cause=HEAD_CUT_SHORT),
    "head-cut-off-after-a-100": Case(
        [cut_off("HTTP/1.1 100 Continue\r\n\r\n")], [TRANSPORT_FAILURE], 1, 1,
        cause=HEAD_CUT_SHORT),
    "head-cut-off-after-a-103": Case(
        [cut_off("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n")],
        [TRANSPORT_FAILURE], 1, 1, cause=HEAD_CUT_SHORT),
    # Nobody asked to switch protocols: what follows is not this request's reply.
    "101-then-a-reply": Case(
        [Reply(head=head("HTTP/1.1 101 Switching Protocols", "Connection: Upgrade",
                         "Upgrade: websocket"),
               body=head("HTTP/1.1 200 OK", "Content-Type: application/json",
                         f"Content-Length: {len(STORED_JSON)}") + STORED_JSON)],
        [TRANSPORT_FAILURE], 1, 1, cause="switched to another protocol"),
    # Framing: a transport failure, at once, and the run stops.
    "content-length-too-large": Case(
        [Reply(head=head("HTTP/1.1 200 OK", "Content-Length: 99999999999999999999999"),
               body=STORED_JSON)],
        [TRANSPORT_FAILURE], 1, 1, cause="Content-Length"),
    "content-length-not-a-number": Case(
        [Reply(head=head("HTTP/1.1 200 OK", "Content-Length: 12abc"), body=STORED_JSON)],
        [TRANSPORT_FAILURE], 1, 1),
    "two-different-content-lengths": Case(
        [stored_with(f"Content-Length: {len(STORED_JSON) + 1}")],
        [TRANSPORT_FAILURE], 1, 1, cause="Content-Length"),
    "two-equal-content-lengths": Case(
        [stored_with(f"Content-Length: {len(STORED_JSON)}")],
        [stored(), stored("image1.png")], 0, 2),
    # Only gzip is decoded; every other encoding is the JSON as it stands.
    "encoding-compress": Case([encoded_as("compress")], [stored(), stored("image1.png")], 0, 2),
    "encoding-br": Case([encoded_as("br")], [stored(), stored("image1.png")], 0, 2),
    "encoding-zstd": Case([encoded_as("zstd")], [stored(), stored("image1.png")], 0, 2),
    "encoding-deflate": Case([encoded_as("deflate")], [stored(), stored("image1.png")], 0, 2),
    "encoding-gzip-in-capitals": Case(
        [Reply(head=head("HTTP/1.1 200 OK", "Content-Encoding: GZIP",
                         f"Content-Length: {len(gzip.compress(STORED_JSON.encode(), mtime=0))}"),
               body=gzip.compress(STORED_JSON.encode(), mtime=0))],
        [stored(), stored("image1.png")], 0, 2),
    # An empty Location is a missing one.
    "307-empty-location-is-the-reply": Case(
        [stored_with("Location:", status="HTTP/1.1 307 Temporary Redirect")],
        [stored(), stored("image1.png")], 0, 2),
    "308-blank-location-is-the-reply": Case(
        [stored_with("Location:   ", status="HTTP/1.1 308 Permanent Redirect")],
        [stored(), stored("image1.png")], 0, 2),
    "302-empty-location-fails": Case(
        [stored_with("Location:", status="HTTP/1.1 302 Found")],
        [re.escape(FAILURE_PREFIX + "302 response missing Location header")], 1, 1),
    # A redirect's own body is dropped: broken, badly encoded or large, it does not matter.
    "302-body-cut-off": Case(
        [redirect_with_body(body="x" * 5000, close_mid_body=True), AFTER],
        [stored(), stored("image1.png")], 0, 3, paths=["UPLOAD", "/after", "UPLOAD"]),
    "302-body-bad-gzip": Case(
        [redirect_with_body(body="x" * 5000, corrupt_gzip=True), AFTER],
        [stored(), stored("image1.png")], 0, 3, paths=["UPLOAD", "/after", "UPLOAD"]),
    "307-body-of-1MiB": Case(
        [redirect_with_body(307, body="x" * MiB), AFTER],
        [stored(), stored("image1.png")], 0, 3, paths=["UPLOAD", "/after", "UPLOAD"]),
    "302-body-length-too-large-still-fails": Case(
        [Reply(head=head("HTTP/1.1 302 Found", "Location: /after",
                         "Content-Length: 99999999999999999999999"))],
        [TRANSPORT_FAILURE], 1, 1),
    # The size bound: past 64 MiB of reply body, a reading failure that stops the run.
    "gzip-bomb": Case([gzip_bomb()], [TOO_LARGE], 1, 1),
    "plain-body-of-64MiB": Case(
        [Reply(body=json_of_size(64 * MiB))], [stored(), stored("image1.png")], 0, 2),
    "plain-body-of-64MiB-and-1": Case([Reply(body=json_of_size(64 * MiB + 1))], [TOO_LARGE], 1, 1),
    "plain-body-above-64MiB": Case(
        [Reply(body=b"{" + b" " * (64 * MiB) + b"}")], [TOO_LARGE], 1, 1),
    "plain-body-above-64MiB-h2": Case(
        [Reply(body=b"{" + b" " * (64 * MiB) + b"}")], [TOO_LARGE], 1, 1, route=H2),
}


# 64 MiB through the program and its bound: seconds each, the same work in every build.
BIG_BODY = pytest.mark.slow


@pytest.mark.parametrize("case_id", marked(CASES, {
    "plain-body-of-64MiB": BIG_BODY, "plain-body-of-64MiB-and-1": BIG_BODY,
    "plain-body-above-64MiB": BIG_BODY, "plain-body-above-64MiB-h2": BIG_BODY}))
def test_reply_framing(e2e, tmp_path, case_id):
    case = CASES[case_id]
    e2e.hosts.point(harness.API_HOST, case.route)
    backend = e2e.raw_backend if case.route == RAW else e2e.backend
    backend.script(*case.replies)
    images = make_images(tmp_path, ["stored.png"] + [f"image{i}.png" for i in
                                                     range(1, case.images)])

    run = upload(images, timeout=PATIENCE)

    lines = check_output(run, None, case.status)
    details = f"stdout: {run.out!r}\nstderr: {run.err!r}"
    assert len(lines) == len(case.lines), details
    for line, pattern in zip(lines, case.lines):
        assert re.fullmatch(pattern, line), f"{line!r} is not {pattern!r}\n{details}"
    if case.cause:
        assert case.cause in lines[-1], details
    assert run.err == "", details
    requests = backend.requests
    assert len(requests) == case.requests, [r.target for r in requests]
    if case.paths:
        expected = [harness.UPLOAD_PATH if p == "UPLOAD" else p for p in case.paths]
        assert [r.target for r in requests] == expected
