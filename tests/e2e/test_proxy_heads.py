"""What a proxy gets to see: the CONNECT head carries the tunnel's target and the proxy's own
credentials, never the session cookie, the upload's headers or any other secret. A proxy
reached over TLS has its certificate checked like the service's."""

from __future__ import annotations

import ssl
import time
from typing import Optional

import pytest

import harness
from backend import tls_server_context
from checks import SECRETS, check_failure_line, check_output, make_images, upload, uploaded_line
from peers import RecordingProxy

PROXY_ADDRESS = "127.0.0.30"  # proxy.e2e.test in the hosts file
PROXY_NAME = "proxy.e2e.test"
PLAIN_PORT = 3128
TLS_PORT = 3129
CREDENTIALS = (harness.PROXY_USER, harness.PROXY_PASSWORD)
# What a CONNECT head may hold besides the request line; names in lower case.
CONNECT_HEADERS = {"host", "user-agent", "proxy-connection", "proxy-authorization"}


def proxy_context(certificate: str) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*harness.cert_paths(certificate))
    return context


def proxy_value(scheme: str, port: int, credentials: Optional[tuple[str, str]]) -> str:
    host = PROXY_NAME if scheme == "https" else PROXY_ADDRESS
    user = f"{credentials[0]}:{credentials[1]}@" if credentials else ""
    return f"{scheme}://{user}{host}:{port}"


CASES = {
    "http": ("http", None),
    "http-with-credentials": ("http", CREDENTIALS),
    "https": ("https", None),
    "https-with-credentials": ("https", CREDENTIALS),
}


@pytest.mark.parametrize("case_id", CASES)
def test_connect_head_carries_nothing_of_the_upload(e2e, tmp_path, case_id):
    scheme, credentials = CASES[case_id]
    tls = proxy_context("proxy") if scheme == "https" else None
    port = TLS_PORT if tls else PLAIN_PORT
    images = make_images(tmp_path, ["first.png", "second.png"])
    with RecordingProxy((PROXY_ADDRESS, port), tls, credentials) as proxy:
        run = upload(images, env={"HTTPS_PROXY": proxy_value(scheme, port, credentials)})
        heads, errors = proxy.heads, proxy.errors

    check_output(run, "".join(uploaded_line(i.name) for i in images), 0,
                 SECRETS + (harness.PROXY_USER,))
    assert [r.upload_file_name() for r in e2e.backend.requests] == [i.name for i in images]
    assert errors == []
    assert heads, "no CONNECT reached the proxy"
    for head in heads:
        assert head.target == f"{harness.API_HOST}:443"
        assert set(head.header_names()) <= CONNECT_HEADERS, head.raw
        for secret in SECRETS + ("SESSDATA", "multipart", "boundary"):
            assert secret.encode() not in head.raw, head.raw
        assert ("proxy-authorization" in head.header_names()) == (credentials is not None)


def test_proxy_with_an_unknown_certificate_authority_is_refused(e2e, tmp_path):
    images = make_images(tmp_path, ["first.png", "second.png"])
    with RecordingProxy((PROXY_ADDRESS, TLS_PORT), proxy_context("proxy-unknown-ca"),
                        CREDENTIALS) as proxy:
        run = upload(images, env={"HTTPS_PROXY": proxy_value("https", TLS_PORT, CREDENTIALS)})
        # The proxy's thread notes the refused handshake when the client's alert reaches it,
        # which can be just after the program has exited.
        deadline = time.monotonic() + 5
        while not proxy.errors and time.monotonic() < deadline:
            time.sleep(0.02)
        heads, errors = proxy.heads, proxy.errors

    check_failure_line(run)
    check_output(run, None, 1, SECRETS + (harness.PROXY_USER,))
    assert heads == []  # not even the CONNECT, let alone the credentials in it
    assert errors and all(e.startswith("TLS handshake") for e in errors), errors
    assert e2e.backend.requests == []
