"""Servers that answer before they have read the whole request, as a gateway turns away a
session it does not take: the reply is decoded like any other as soon as it is complete,
whatever the server then does with the rest of the body (never reads it, keeps its HTTP/2
window shut, resets the stream), and its connection is not used again."""

from __future__ import annotations

import re
import time
from dataclasses import dataclass, field
from typing import Callable

import pytest

import harness
from backend import Reply, json_reply
from checks import CSRF, TOKEN, check_fatal_report, check_output, make_images, upload, uploaded_line
from h2_peer import H2Reply, H2Server

# Every case ends well before this; a run that waits for ever fails here.
PATIENCE = 20

UNDECODABLE = "响应错误，可能是token已过期\n"
EXPIRED = "token过期了，请及时更新命令行中的token\n"
KiB, MiB = 1 << 10, 1 << 20
# Above the 64 KiB an HTTP/2 stream may send before the server opens its window.
SIZES = {"300KiB": 300 * KiB, "5MiB": 5 * MiB}

H2_PEER_ADDRESS = "127.0.0.43"


def wait_until(condition: Callable[[], bool], timeout: float = 5.0) -> bool:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


# --- nginx, `return` before the body is read ---


@dataclass
class Refusal:
    token: str
    stdout: str  # for two images
    status: int
    requests: int
    fatal: str  # the fatal report's message on stderr; empty: stderr stays empty


REFUSALS = {
    # -101 does not fit the unsigned code: the reply is undecodable and ends the run.
    "code-minus-101": Refusal(
        TOKEN, UNDECODABLE, 1, 1,
        fatal="cannot decode number -101 into field Bilibili_Image_Resp.code of type uint64"),
    # The login request is decoded, and the run goes on to the next image.
    "login-first": Refusal(harness.EARLY_LOGIN_FIRST_TOKEN, EXPIRED * 2, 1, 2, fatal=""),
    "413-page": Refusal(
        harness.EARLY_413_TOKEN, UNDECODABLE, 1, 1,
        fatal="invalid character '<' looking for beginning of value at offset 0"),
}
ROUTES = {"h2": (harness.EARLY_ADDRESS, "HTTP/2.0"),
          "http1.1": (harness.EARLY_HTTP1_ADDRESS, "HTTP/1.1")}
LOG_LINE = re.compile(r"(\d+) (\S+) \S+ \S+ \"POST " + re.escape(harness.UPLOAD_PATH))


@pytest.mark.parametrize("refusal_id", REFUSALS)
@pytest.mark.parametrize("size_id", SIZES)
@pytest.mark.parametrize("route_id", ROUTES)
def test_nginx_answers_before_reading_the_body(e2e, tmp_path, route_id, size_id, refusal_id):
    refusal = REFUSALS[refusal_id]
    address, protocol = ROUTES[route_id]
    e2e.hosts.point(harness.API_HOST, address)
    images = make_images(tmp_path, ["first.png", "second.png"], b"\x89PNG" * (SIZES[size_id] // 4))

    run = upload(images, token=refusal.token, timeout=PATIENCE)

    check_output(run, refusal.stdout, refusal.status, secrets=(refusal.token, CSRF))
    if refusal.fatal:
        assert check_fatal_report(run) == refusal.fatal
    else:
        assert run.err == ""

    def requests() -> list[tuple[str, str]]:
        return LOG_LINE.findall(e2e.nginx_access_log())

    # nginx notes a request once it is done with it, after the program has gone.
    assert wait_until(lambda: len(requests()) == refusal.requests), requests()
    connections = [connection for connection, _ in requests()]
    assert {p for _, p in requests()} == {protocol}
    assert len(set(connections)) == len(connections), "a connection was used again"


# --- own servers: a server that never reads the rest, or resets the stream ---


@dataclass
class Early:
    server: str  # "http1.1": the TLS backend; "h2": an HTTP/2 server of the test's own
    reply: object  # the early answer to the first image
    size: int = 300 * KiB
    # The second image goes on a new connection: the program abandoned the first one. When
    # the server itself resets the stream, its HTTP/2 connection is as good as before.
    new_connection: bool = True


LOGIN_FIRST_CHUNKED = Reply(
    head="HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
    body=(f"{len(harness.EARLY_LOGIN_FIRST.encode()):x};ext=1\r\n{harness.EARLY_LOGIN_FIRST}\r\n"
          "0\r\nX-Trailer: yes\r\n\r\n"),
    early=True)
EARLY = {
    # HTTP/1.1: the answer, then the connection is neither read nor closed (20 MB to send).
    "http1.1-length": Early("http1.1", json_reply(harness.EARLY_LOGIN_FIRST, early=True),
                            20 * MiB),
    "http1.1-chunked": Early("http1.1", LOGIN_FIRST_CHUNKED, 20 * MiB),
    # HTTP/2: the stream's window stays shut; a reset after the whole reply ends nothing early.
    "h2-length": Early("h2", H2Reply(body=harness.EARLY_LOGIN_FIRST, early=True)),
    "h2-length-reset": Early("h2", H2Reply(body=harness.EARLY_LOGIN_FIRST, early=True,
                                           reset_after=True)),
    "h2-unframed-reset": Early("h2", H2Reply(body=harness.EARLY_LOGIN_FIRST, early=True,
                                             content_length=False, reset_after=True),
                               new_connection=False),
}


@pytest.mark.parametrize("case_id", EARLY)
def test_reply_before_the_body_is_read(e2e, tmp_path, case_id):
    case = EARLY[case_id]
    images = make_images(tmp_path, ["first.png", "second.png"], b"\x89PNG" * (case.size // 4))
    if case.server == "h2":
        crt, key = harness.cert_paths("api")
        with H2Server((H2_PEER_ADDRESS, 443), crt, key) as server:
            server.script(case.reply)
            e2e.hosts.point(harness.API_HOST, H2_PEER_ADDRESS)
            run = upload(images, timeout=PATIENCE)
            requests, errors = server.requests, server.errors
        connections = [r.connection for r in requests]
    else:
        e2e.hosts.point(harness.API_HOST, harness.RAW_HTTP1_ADDRESS)
        e2e.raw_backend.script(case.reply)
        run = upload(images, timeout=PATIENCE)
        requests, errors = e2e.raw_backend.requests, e2e.raw_backend.errors
        connections = [r.connection for r in requests]

    # The early answer is the first image's reply, and the run goes on.
    check_output(run, EXPIRED + uploaded_line("second.png"), 1)
    assert run.err == ""
    assert [r.upload_file_name() for r in requests][1:] == ["second.png"]
    assert len(set(connections)) == (2 if case.new_connection else 1), connections
    assert errors == []
