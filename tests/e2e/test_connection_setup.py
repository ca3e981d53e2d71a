"""Setting up the connection: the TLS handshake's own time limit, and no request sent again
beyond the retry rule (the server counts the connections)."""

from __future__ import annotations

import time

import pytest

import harness
from checks import (FAILURE_PREFIX, check_failure_line, check_output, make_images,
                    upload)
from peers import ConnectionCounter, StalledServer

STALLED_ADDRESS = "127.0.0.11"  # accepts TCP, never answers the ClientHello
COUNTED_ADDRESS = "127.0.0.12"  # relays to nginx (h2 offered), counting connections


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
