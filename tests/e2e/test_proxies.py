"""Proxy choice from the environment, seen from the server: each proxy's outgoing connections
come from an address of their own, so the recorded client address tells which way was taken."""

from dataclasses import dataclass
from typing import Optional

import pytest

import harness
from harness import SOCKS, SOCKS_AUTH, TINYPROXY, TINYPROXY_AUTH, ProxyConfig, proxy_url
from checks import SECRETS, check_failure_line, check_output, marked, upload, uploaded_line

PROXY_SECRETS = SECRETS + (harness.PROXY_USER,)
DIRECT = harness.NGINX_ADDRESS


@dataclass
class Case:
    env: dict
    via: Optional[ProxyConfig]  # None: direct


def no_proxy(value, name="NO_PROXY", via=None):
    return Case({"HTTPS_PROXY": proxy_url(TINYPROXY), name: value}, via)


CASES = {
    "HTTPS_PROXY": Case({"HTTPS_PROXY": proxy_url(TINYPROXY)}, TINYPROXY),
    "https_proxy": Case({"https_proxy": proxy_url(TINYPROXY)}, TINYPROXY),
    "upper-case-first": Case(
        {"HTTPS_PROXY": proxy_url(TINYPROXY), "https_proxy": proxy_url(SOCKS)}, TINYPROXY),
    "empty-upper-case-ignored": Case(
        {"HTTPS_PROXY": "", "https_proxy": proxy_url(TINYPROXY)}, TINYPROXY),
    "no-scheme-means-http": Case({"HTTPS_PROXY": f"127.0.0.1:{TINYPROXY.port}"}, TINYPROXY),
    "socks5": Case({"HTTPS_PROXY": proxy_url(SOCKS)}, SOCKS),
    "socks5-default-port": Case({"HTTPS_PROXY": "socks5://127.0.0.1"}, SOCKS),
    # The spelling of many tools, taken as socks5 (the proxy resolves names in both).
    "socks5h": Case({"HTTPS_PROXY": proxy_url(SOCKS, "socks5h")}, SOCKS),
    "socks5h-with-credentials": Case({"HTTPS_PROXY": proxy_url(SOCKS_AUTH, "socks5h")},
                                     SOCKS_AUTH),
    "http-proxy-with-credentials": Case({"HTTPS_PROXY": proxy_url(TINYPROXY_AUTH)},
                                        TINYPROXY_AUTH),
    "socks5-with-credentials": Case({"HTTPS_PROXY": proxy_url(SOCKS_AUTH)}, SOCKS_AUTH),
    "NO_PROXY-parent-domain": no_proxy("bilibili.com"),
    "no_proxy-lower-case": no_proxy("bilibili.com", name="no_proxy"),
    "NO_PROXY-leading-dot": no_proxy(".bilibili.com"),
    "NO_PROXY-leading-star-dot": no_proxy("*.bilibili.com"),
    "NO_PROXY-the-host": no_proxy("api.bilibili.com"),
    "NO_PROXY-list-trimmed-and-lower-cased": no_proxy("example.org, BILIBILI.COM ,,"),
    "NO_PROXY-star": no_proxy("*"),
    "NO_PROXY-matching-port": no_proxy("bilibili.com:443"),
    "NO_PROXY-other-port": no_proxy("bilibili.com:8443", via=TINYPROXY),
    "NO_PROXY-other-domains": no_proxy("example.org,ibilibili.com,bilibili.co", via=TINYPROXY),
    "HTTP_PROXY-serves-plain-http-only": Case(
        {"HTTP_PROXY": proxy_url(TINYPROXY), "http_proxy": proxy_url(TINYPROXY)}, None),
    "ALL_PROXY-not-read": Case({"ALL_PROXY": proxy_url(SOCKS), "all_proxy": proxy_url(SOCKS)},
                               None),
    "unparsable-value-means-no-proxy": Case({"HTTPS_PROXY": "not a proxy %zz"}, None),
    # A broken percent escape parses neither as it is nor with "http://" before it.
    "percent-zz-means-no-proxy": Case({"HTTPS_PROXY": "%zz"}, None),
    "percent-zz-in-an-address-means-no-proxy": Case(
        {"HTTPS_PROXY": f"http://127.0.0.1:{TINYPROXY.port}/%zz"}, None),
    # One bad digit is as bad as two.
    "percent-4z-in-the-password-means-no-proxy": Case(
        {"HTTPS_PROXY": f"http://{harness.PROXY_USER}:pw%4z@127.0.0.1:{TINYPROXY_AUTH.port}"},
        None),
    "percent-escapes-in-the-password-decoded": Case(
        {"HTTPS_PROXY": proxy_url(TINYPROXY_AUTH).replace("-pw-", "%2Dpw%2d")}, TINYPROXY_AUTH),
    # Values that are no proxy address, neither as they are nor with "http://" before them
    # (which gives an empty port: "http://socks4://..."): they mean no proxy.
    "socks4-means-no-proxy": Case({"HTTPS_PROXY": f"socks4://127.0.0.1:{SOCKS.port}"}, None),
    "port-65536-means-no-proxy": Case({"HTTPS_PROXY": "http://127.0.0.1:65536"}, None),
    "port-0-means-no-proxy": Case({"HTTPS_PROXY": "http://127.0.0.1:0"}, None),
    "raw-at-in-the-password-means-no-proxy": Case(
        {"HTTPS_PROXY": f"http://{harness.PROXY_USER}:p@ss@127.0.0.1:{TINYPROXY_AUTH.port}"},
        None),
}


def proxied_to_api(log: str, proxy: ProxyConfig) -> bool:
    """Whether the proxy's log shows a tunnel to the API host, asked for by name."""
    if proxy.socks:
        return f"connected to {harness.API_HOST}:443" in log
    return f"CONNECT {harness.API_HOST}:443 " in log


# Windows has one environment variable for both spellings of a name.
ONE_VARIABLE = pytest.mark.posix_only(reason="HTTPS_PROXY and https_proxy are one variable")


@pytest.mark.parametrize("case_id", marked(CASES, {"upper-case-first": ONE_VARIABLE,
                                                   "empty-upper-case-ignored": ONE_VARIABLE}))
def test_proxy_choice(e2e, tmp_path, case_id):
    case = CASES[case_id]
    image = tmp_path / "proxied.png"
    image.write_bytes(b"through a proxy, or not")

    run = upload([image], env=case.env)

    check_output(run, uploaded_line(image.name), 0, PROXY_SECRETS)
    [request] = e2e.backend.requests
    expected_remote = case.via.outgoing_address if case.via else DIRECT
    assert request.remote == expected_remote
    for proxy in e2e.proxies:
        log = e2e.proxy_log(proxy)
        if proxy == case.via:
            assert proxied_to_api(log, proxy), log
        else:
            assert log == "", proxy


WRONG_PASSWORD = "e2e-wrong-pw-0a9e"


@pytest.mark.parametrize("proxy", [TINYPROXY_AUTH, SOCKS_AUTH], ids=["http", "socks5"])
def test_proxy_refusing_the_credentials_ends_the_run(e2e, tmp_path, proxy):
    images = [tmp_path / "first.png", tmp_path / "second.png"]
    for image in images:
        image.write_bytes(b"never sent")
    url = proxy_url(proxy).replace(harness.PROXY_PASSWORD, WRONG_PASSWORD)

    run = upload(images, env={"HTTPS_PROXY": url})

    check_failure_line(run)
    check_output(run, None, 1, PROXY_SECRETS + (WRONG_PASSWORD,))
    assert e2e.backend.requests == []
