"""Setting up the connection: the TLS handshake's and the proxy's own time limits, each
running only while its part of the set-up does, no request sent again beyond the retry rule
(the server counts the connections), and a request head too large to go out named as such."""

from __future__ import annotations

import time

import pytest

import harness
from checks import (FAILURE_PREFIX, check_failure_line, check_output, make_images,
                    upload, uploaded_line)
from peers import ConnectionCounter, RecordingProxy, StalledServer

STALLED_ADDRESS = "127.0.0.11"  # accepts TCP, never answers the ClientHello
COUNTED_ADDRESS = "127.0.0.12"  # relays to nginx (h2 offered), counting connections
SLOW_PROXY_ADDRESS = "127.0.0.13"  # a CONNECT proxy whose answer takes its time
SLOW_PROXY_PORT = 3128


@pytest.mark.slow  # the handshake's 10 s
def test_stalled_tls_handshake_fails_on_its_own_limit(e2e, tmp_path):
    images = make_images(tmp_path, ["first.png", "second.png"])
    with StalledServer((STALLED_ADDRESS, 443)):
        e2e.hosts.point(harness.API_HOST, STALLED_ADDRESS)
        started = time.monotonic()
        run = upload(images, timeout=60)
        elapsed = time.monotonic() - started

    check_output(run, FAILURE_PREFIX + "TLS handshake timed out after 10 s\n", 1)
    # The handshake's 10 s, not the connect's 30 s; no measurement beyond that.
    assert elapsed < 25, elapsed
    assert e2e.backend.requests == []


def test_request_head_refused_over_http2_is_not_sent_on_new_connections(e2e, tmp_path):
    """nginx refuses a request head this large: libcurl would try it on five more new
    connections; the retry rule allows none."""
    images = make_images(tmp_path, ["first.png", "second.png"])
    with ConnectionCounter((COUNTED_ADDRESS, 443), (harness.NGINX_ADDRESS, 443)) as counter:
        e2e.hosts.point(harness.API_HOST, COUNTED_ADDRESS)
        run = upload(images, token="t" * 100_000)
        connections = counter.connections

    check_failure_line(run)
    assert 1 <= connections <= 2, connections
    assert e2e.backend.requests == []



STATUS_LINE = b"HTTP/1.1 200 Connection established\r\n"
# The proxy's answer takes longer than the handshake's 10 s, well within its own 60 s.
SLOW_ANSWERS = {
    "rest-of-the-head-after-11s": [(0.0, STATUS_LINE), (11.0, b"Via: 1.1 e2e\r\n\r\n")],
    "dripped-over-12s": [(0.0, STATUS_LINE)] + [(2.0, b"X-Line-%d: x\r\n" % i) for i in range(5)]
                        + [(2.0, b"\r\n")],
}


@pytest.mark.slow  # the proxy's answer takes 11 to 12 s
@pytest.mark.parametrize("case_id", SLOW_ANSWERS)
def test_a_slow_proxy_answer_has_the_proxy_limit(e2e, tmp_path, case_id):
    """The handshake's clock starts when the proxy's whole answer is in, not at its status
    line: the images go up."""
    images = make_images(tmp_path, ["first.png", "second.png"])
    with RecordingProxy((SLOW_PROXY_ADDRESS, SLOW_PROXY_PORT),
                        answer=SLOW_ANSWERS[case_id]) as proxy:
        run = upload(images, env={"HTTPS_PROXY": f"http://{SLOW_PROXY_ADDRESS}:{SLOW_PROXY_PORT}"},
                     timeout=60)
        heads, errors = proxy.heads, proxy.errors

    check_output(run, "".join(uploaded_line(i.name) for i in images), 0)
    assert run.err == ""
    assert len(heads) == 1 and errors == [], (heads, errors)


@pytest.mark.slow  # the handshake's 10 s
def test_a_handshake_through_a_proxy_has_its_own_limit(e2e, tmp_path):
    """Once the proxy's answer is in, the handshake's 10 s run, not what is left of the proxy's
    60 s."""
    images = make_images(tmp_path, ["first.png", "second.png"])
    with StalledServer((STALLED_ADDRESS, 443)), \
            RecordingProxy((SLOW_PROXY_ADDRESS, SLOW_PROXY_PORT)) as proxy:
        e2e.hosts.point(harness.API_HOST, STALLED_ADDRESS)
        started = time.monotonic()
        run = upload(images, env={"HTTPS_PROXY": f"http://{SLOW_PROXY_ADDRESS}:{SLOW_PROXY_PORT}"},
                     timeout=60)
        elapsed = time.monotonic() - started
        heads = proxy.heads

    check_output(run, FAILURE_PREFIX + "TLS handshake timed out after 10 s\n", 1)
    assert elapsed < 25, elapsed
    assert len(heads) == 1


def test_a_request_head_too_large_for_http2_is_named(e2e, tmp_path):
    """A session token this long makes a header block larger than the HTTP/2 library sends: the
    library refuses the stream itself, before anything of the request goes out, and the failure
    says so rather than blame the server."""
    images = make_images(tmp_path, ["first.png", "second.png"])
    run = upload(images, token="t" * (64 << 10))

    line = check_failure_line(run)
    assert "too large to send over HTTP/2" in line, line
    assert e2e.backend.requests == []
