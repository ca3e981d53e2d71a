"""A server that sends its own certificate without the intermediate that signed it: the chain
is completed from the "CA Issuers" address that the certificate names (its AIA extension).
Windows only: there the program's own check of the server's certificate builds the chain with
the system, which fetches the intermediate from that address. wine's crypt32 (8.0) fetches it
with no time limit of its own, whatever limit the caller asks for.

The check is part of the TLS handshake and counts against its 10 s; it runs once for a new
connection, not again for each request on a kept one. An https proxy's certificate is checked by
libcurl, inside the handshake, where nothing could stop a fetch: there nothing is fetched."""

from __future__ import annotations

import os
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import harness
from backend import Backend, tls_server_context
from checks import (FAILURE_PREFIX, check_failure_line, check_output, make_images, upload,
                    uploaded_line)
from tls_peers import IssuerServer, TlsFront, tls_context

SERVICE_ADDRESS = "127.0.0.61"  # the API host, sending its certificate alone
ISSUER_ADDRESS = "127.0.0.62"  # the address the certificate names for its issuer
PROXY_HOST, PROXY_PORT = harness.OTHER_HOST, 8447  # an https proxy, sending its certificate alone
HANDSHAKE_LIMIT = 10.0
# wine's start and the connect around the handshake, on a busy machine.
MARGIN = 8.0
RUN_LIMIT = 30.0  # a run that has not ended by then hangs


@dataclass
class IssuedChain:
    cert: str  # the server's certificate, signed by the intermediate
    key: str
    intermediate: bytes  # DER, as the issuer address serves it
    issuer_path: str  # the target of the fetch


def openssl(*args) -> None:
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


def make_chain(directory: Path, host: str) -> IssuedChain:
    """An intermediate CA under the suite's test CA, and a certificate for `host` that it signed,
    naming the intermediate's address. Each with an address of its own: wine keeps what it
    fetched (in the prefix) by address."""
    ca_cert, ca_key = harness.cert_paths("test-ca")
    d = directory
    d.mkdir()
    issuer_path = f"/issuer-{os.urandom(8).hex()}.crt"
    # RSA signatures throughout: see netns.sh on wine and short ECDSA signatures.
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", d / "int.key")
    (d / "int.ext").write_text("basicConstraints=critical,CA:TRUE\n"
                               "keyUsage=critical,keyCertSign,cRLSign\n")
    openssl("req", "-new", "-key", d / "int.key", "-subj", "/CN=bfs-upload test intermediate",
            "-out", d / "int.csr")
    openssl("x509", "-req", "-in", d / "int.csr", "-CA", ca_cert, "-CAkey", ca_key,
            "-set_serial", "0x" + os.urandom(16).hex(), "-days", "30",
            "-extfile", d / "int.ext", "-out", d / "int.crt")
    openssl("x509", "-in", d / "int.crt", "-outform", "DER", "-out", d / "int.der")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-out", d / "leaf.key")
    (d / "leaf.ext").write_text(
        f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
        f"authorityInfoAccess=caIssuers;URI:http://{ISSUER_ADDRESS}{issuer_path}\n")
    openssl("req", "-new", "-key", d / "leaf.key", "-subj", f"/CN={host}", "-out", d / "leaf.csr")
    openssl("x509", "-req", "-in", d / "leaf.csr", "-CA", d / "int.crt", "-CAkey", d / "int.key",
            "-set_serial", "0x" + os.urandom(16).hex(), "-days", "30",
            "-extfile", d / "leaf.ext", "-out", d / "leaf.crt")
    return IssuedChain(str(d / "leaf.crt"), str(d / "leaf.key"),
                       (d / "int.der").read_bytes(), issuer_path)


@pytest.fixture
def issued_chain(tmp_path) -> IssuedChain:
    """The API host's certificate without its intermediate."""
    return make_chain(tmp_path / "chain", harness.API_HOST)


def chains_for_the_server(run: harness.Run) -> int:
    """How many chains the system built for the server's certificate, as wine's "chain" trace
    shows them: each built chain is listed element by element. (wine also builds one for each
    root it takes from the host, when the first chain is asked for.)"""
    return run.err.count(f':trace:chain:dump_element issued to L"{harness.API_HOST}"\n')


def upload_within(limit: float, issuer: IssuerServer, images, **options) -> harness.Run:
    """The run, or the test's failure when it has not ended after `limit` seconds (without the
    command line, which holds the credentials)."""
    try:
        return upload(images, timeout=limit, **options)
    except subprocess.TimeoutExpired:
        pass
    pytest.fail(f"no end within {limit:.0f} s; the issuer was asked for {issuer.targets}",
                pytrace=False)


def test_issuer_that_never_answers_fails_within_the_handshake_limit(e2e, tmp_path,
                                                                   issued_chain):
    images = make_images(tmp_path, ["first.png", "second.png"])
    service = Backend(SERVICE_ADDRESS, 443,
                      tls_server_context(issued_chain.cert, issued_chain.key))
    with IssuerServer((ISSUER_ADDRESS, 80), answer=None) as issuer, service:
        e2e.hosts.point(harness.API_HOST, SERVICE_ADDRESS)
        started = time.monotonic()
        run = upload_within(RUN_LIMIT, issuer, images)
        elapsed = time.monotonic() - started
        fetches = issuer.targets

    check_output(run, FAILURE_PREFIX + "TLS handshake timed out after 10 s while checking the"
                 " server's certificate chain\n", 1)
    assert run.err == ""
    assert elapsed < HANDSHAKE_LIMIT + MARGIN, elapsed
    assert fetches == [issued_chain.issuer_path]  # the chain needed it
    assert service.requests == []


def test_issuer_fetched_once_for_a_connection_that_carries_every_upload(e2e, tmp_path,
                                                                       issued_chain):
    images = make_images(tmp_path, ["first.png", "second.png", "third.png"])
    service = Backend(SERVICE_ADDRESS, 443,
                      tls_server_context(issued_chain.cert, issued_chain.key))
    with IssuerServer((ISSUER_ADDRESS, 80), answer=issued_chain.intermediate) as issuer, service:
        e2e.hosts.point(harness.API_HOST, SERVICE_ADDRESS)
        run = upload(images, env={"WINEDEBUG": "trace+chain"})
        fetches = issuer.targets
        requests = service.requests

    check_output(run, "".join(uploaded_line(image.name) for image in images), 0)
    assert fetches == [issued_chain.issuer_path]
    assert [request.connection for request in requests] == [requests[0].connection] * 3
    assert chains_for_the_server(run) == 1  # for the new connection, not for the two on it after


def test_https_proxy_without_its_intermediate_is_refused_without_a_fetch(e2e, tmp_path):
    """libcurl checks an https proxy's certificate itself, inside the handshake, where the
    set-up limits cannot stop a fetch: it fetches nothing, so the proxy must send the
    intermediate."""
    chain = make_chain(tmp_path / "chain", PROXY_HOST)
    front = TlsFront(("127.0.0.1", PROXY_PORT), tls_context(chain.cert, chain.key),
                     ("127.0.0.1", harness.TINYPROXY.port))
    with IssuerServer((ISSUER_ADDRESS, 80), answer=None) as issuer, front:
        e2e.hosts.point(PROXY_HOST, "127.0.0.1")
        started = time.monotonic()
        run = upload_within(RUN_LIMIT, issuer, make_images(tmp_path, ["first.png", "second.png"]),
                            env={"HTTPS_PROXY": f"https://{PROXY_HOST}:{PROXY_PORT}"})
        elapsed = time.monotonic() - started
        fetches = issuer.targets

    check_failure_line(run, "CERT_TRUST_IS_PARTIAL_CHAIN")
    assert elapsed < HANDSHAKE_LIMIT + MARGIN, elapsed
    assert fetches == []
    assert len(front.handshakes) == 1 and front.relayed == 0  # not even the CONNECT
    assert e2e.backend.requests == []
