"""TLS below 1.2 is refused, to the service and to an https proxy alike, before a byte of the
request is sent; an https proxy's own certificate is checked too. Windows only: wine's Schannel
takes a TLS 1.1 handshake and any certificate, so this is what the program's own checks and
libcurl's (as built by scripts/build-windows-deps.sh) are for."""

import contextlib
import ssl

import pytest

import harness
from backend import Backend
from checks import check_failure_line, check_output, make_images, upload, uploaded_line
from harness import TINYPROXY, cert_paths
from tls_peers import TlsFront, tls_context

OLD_SERVICE_ADDRESS = "127.0.0.9"  # the API host over TLS 1.1 only
PROXY_HOST = harness.OTHER_HOST  # the proxy's name, and so its certificate's
GOOD_PROXY_PORT, OLD_PROXY_PORT, UNKNOWN_CA_PROXY_PORT, WRONG_HOST_PROXY_PORT = range(8443, 8447)
TINYPROXY_ADDRESS = ("127.0.0.1", TINYPROXY.port)


@pytest.fixture(scope="module")
def peers(servers):
    old = ssl.TLSVersion.TLSv1_1
    old_service = Backend(OLD_SERVICE_ADDRESS, 443, tls_context(*cert_paths("api"), old))
    fronts = {
        "good": TlsFront(("127.0.0.1", GOOD_PROXY_PORT), tls_context(*cert_paths("img")),
                         TINYPROXY_ADDRESS),
        "tls1.1": TlsFront(("127.0.0.1", OLD_PROXY_PORT), tls_context(*cert_paths("img"), old),
                           TINYPROXY_ADDRESS),
        # Made for the API host, which is also the name the proxy is reached by here.
        "unknown-ca": TlsFront(("127.0.0.1", UNKNOWN_CA_PROXY_PORT),
                               tls_context(*cert_paths("unknown-ca")), TINYPROXY_ADDRESS),
        "wrong-host": TlsFront(("127.0.0.1", WRONG_HOST_PROXY_PORT),
                               tls_context(*cert_paths("wrong-host")), TINYPROXY_ADDRESS),
    }
    with old_service, contextlib.ExitStack() as stack:
        for front in fronts.values():
            stack.enter_context(front)
        yield old_service, fronts


@pytest.fixture
def fresh_peers(e2e, peers):
    old_service, fronts = peers
    old_service.reset()
    for front in fronts.values():
        front.reset()
    e2e.hosts.point(PROXY_HOST, "127.0.0.1")
    return old_service, fronts


def test_tls_1_1_service_is_refused_before_the_request(e2e, fresh_peers, tmp_path):
    old_service, _ = fresh_peers
    e2e.hosts.point(harness.API_HOST, OLD_SERVICE_ADDRESS)

    run = upload(make_images(tmp_path, ["first.png", "second.png"]))

    check_failure_line(run, "TLS 1.1")
    assert run.err == ""
    assert old_service.requests == []  # the handshake was made, nothing was sent inside it


def test_https_proxy_tunnels_the_upload(e2e, fresh_peers, tmp_path):
    _, fronts = fresh_peers
    [image] = make_images(tmp_path, ["proxied.png"])

    run = upload([image], env={"HTTPS_PROXY": f"https://{PROXY_HOST}:{GOOD_PROXY_PORT}"})

    check_output(run, uploaded_line(image.name), 0)
    assert fronts["good"].handshakes in (["TLSv1.2"], ["TLSv1.3"])
    assert f"CONNECT {harness.API_HOST}:443 " in e2e.proxy_log(TINYPROXY)
    [request] = e2e.backend.requests
    assert request.remote == TINYPROXY.outgoing_address


# id: (the proxy's front, its address, a text the failure must name)
BAD_PROXIES = {
    "tls-1.1": ("tls1.1", f"https://{PROXY_HOST}:{OLD_PROXY_PORT}", "TLS 1.1"),
    "unknown-ca": ("unknown-ca", f"https://{harness.API_HOST}:{UNKNOWN_CA_PROXY_PORT}", ""),
    "wrong-host": ("wrong-host", f"https://{PROXY_HOST}:{WRONG_HOST_PROXY_PORT}", ""),
}


@pytest.mark.parametrize("case", BAD_PROXIES)
def test_bad_https_proxy_is_refused_before_the_connect(e2e, fresh_peers, tmp_path, case):
    _, fronts = fresh_peers
    front, proxy, named = BAD_PROXIES[case]
    e2e.hosts.point(harness.API_HOST, "127.0.0.1")  # also the unknown-CA proxy's name

    run = upload(make_images(tmp_path, ["first.png", "second.png"]), env={"HTTPS_PROXY": proxy})

    check_failure_line(run, named)
    assert len(fronts[front].handshakes) == 1, fronts[front].handshakes
    assert fronts[front].relayed == 0  # not even the CONNECT
    assert e2e.backend.requests == []
