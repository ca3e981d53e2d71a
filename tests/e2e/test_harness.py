"""The servers themselves, checked with the curl CLI: when a case of the program fails, these
show whether the harness or the program is at fault."""

import subprocess
import time

import pytest

import harness
from backend import Reply, image_reply
from harness import SOCKS, SOCKS_AUTH, TINYPROXY, TINYPROXY_AUTH, proxy_url

URL = harness.UPLOAD_URL


def curl(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["curl", "-sS", "--max-time", "20", *args], capture_output=True,
                          timeout=30)


def test_nginx_speaks_h2_and_keeps_the_connection(e2e):
    result = curl("-F", "biz=article", "-F", "file_up=@/dev/null;filename=a b.png", URL,
                  "--next", "-d", "x", URL)
    assert result.returncode == 0, result.stderr
    first, second = e2e.backend.requests
    assert (first.protocol, first.upload_file_name(), first.remote) == (
        "HTTP/2.0", "a b.png", harness.NGINX_ADDRESS)
    assert first.connection == second.connection


@pytest.mark.parametrize("address", [harness.NGINX_HTTP1_ADDRESS, harness.RAW_HTTP1_ADDRESS])
def test_http1_only_servers(e2e, address):
    e2e.hosts.point(harness.API_HOST, address)
    result = curl("-d", "body", URL, "--next", "-d", "more", URL)
    assert result.returncode == 0, result.stderr
    backend = e2e.raw_backend if address == harness.RAW_HTTP1_ADDRESS else e2e.backend
    first, second = backend.requests
    assert (first.protocol, first.body, second.body) == ("HTTP/1.1", b"body", b"more")
    assert first.connection == second.connection
    if backend is e2e.raw_backend:
        assert first.head.startswith(f"POST {harness.UPLOAD_PATH} HTTP/1.1\r\nHost: ".encode())


@pytest.mark.parametrize("certificate", harness.BAD_CERT_ADDRESSES)
def test_bad_certificates_fail_the_check(e2e, certificate):
    e2e.hosts.point(harness.API_HOST, harness.BAD_CERT_ADDRESSES[certificate])
    assert curl(URL).returncode == 60  # peer certificate cannot be authenticated


@pytest.mark.parametrize("host", [harness.SUB_HOST, harness.OTHER_HOST])
def test_other_names_have_their_certificates(e2e, host):
    result = curl(f"https://{host}/x")
    assert result.returncode == 0, result.stderr
    assert e2e.backend.requests[0].host == host


@pytest.mark.parametrize("proxy", [TINYPROXY, TINYPROXY_AUTH, SOCKS, SOCKS_AUTH],
                         ids=["tinyproxy", "tinyproxy-auth", "microsocks", "microsocks-auth"])
def test_proxies_come_from_their_own_address(e2e, proxy):
    scheme = "socks5h" if proxy.socks else "http"
    result = curl("-x", proxy_url(proxy, scheme), URL)
    assert result.returncode == 0, result.stderr
    assert e2e.backend.requests[0].remote == proxy.outgoing_address
    assert harness.API_HOST in e2e.proxy_log(proxy)


FAULTS = {  # id: (reply, {curl's exit status: a text its message then holds})
    "gzip": (image_reply("http://x/y", gzip=True), {0: b""}),
    "delay": (Reply(body="{}", delay=1.0), {0: b""}),
    "corrupt-gzip": (Reply(body="{}" * 100, corrupt_gzip=True), {61: b""}),  # bad encoding
    # A partial file; curl 8.14 (Debian 13) fails first on the close without TLS's close_notify.
    "close-mid-body": (Reply(body="x" * 100_000, close_mid_body=True),
                       {18: b"", 56: b"unexpected eof"}),
    "reset-before-head": (Reply(reset_before_head=True), {56: b""}),  # failure receiving data
}


@pytest.mark.parametrize("fault", FAULTS)
def test_scripted_faults_on_the_raw_server(e2e, fault):
    reply, outcomes = FAULTS[fault]
    e2e.hosts.point(harness.API_HOST, harness.RAW_HTTP1_ADDRESS)
    e2e.raw_backend.script(reply)
    result = curl("--compressed", "-d", "x", URL)
    assert result.returncode in outcomes, result.stderr
    assert outcomes[result.returncode] in result.stderr
    if fault == "gzip":
        assert result.stdout.startswith(b'{"code": 0')


def test_hosts_file_moves_a_name_and_restores(e2e):
    e2e.hosts.point(harness.API_HOST, "127.0.0.77")
    assert "127.0.0.77 api.bilibili.com" in open("/etc/hosts").read()
    e2e.hosts.restore()
    assert curl(URL).returncode == 0


def test_a_request_under_way_at_the_reset_stays_in_the_test_that_sent_it(e2e):
    # A body sent slowly: nginx reads it all before it passes the request on, so the request
    # reaches the backend and nginx's log only after the reset below has begun.
    late = subprocess.Popen(["curl", "-sS", "-o", "/dev/null", "--limit-rate", "64k", "-d",
                             "@-", URL], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    late.stdin.write(b"x" * (160 << 10))
    late.stdin.close()
    deadline = time.monotonic() + 10
    while not e2e.held_connections([e2e.nginx]):
        assert late.poll() is None and time.monotonic() < deadline, "curl never connected"
        time.sleep(0.01)

    e2e.reset()

    assert late.wait(timeout=30) == 0, late.stderr.read()
    assert e2e.backend.requests == []
    assert e2e.nginx_access_log() == ""
