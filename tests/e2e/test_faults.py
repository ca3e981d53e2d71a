"""Faults of the server, the network and the console, end to end: what the user sees, that the
run stops at the image that met the fault, and that no signal ends the process."""

from __future__ import annotations

import os
import re
import subprocess
from dataclasses import dataclass, field

import pytest

import harness
from backend import IMAGE_HOST_PREFIX, Reply, image_reply
from checks import (CSRF, FAILURE_PREFIX, SECRETS, TOKEN, check_fatal_report, check_output,
                    make_images, marked, upload, uploaded_line)
from harness import SOCKS, TINYPROXY_AUTH, TINYPROXY_OTHER_PORT, proxy_url

H2 = harness.NGINX_ADDRESS  # nginx, h2 offered
RAW = harness.RAW_HTTP1_ADDRESS  # the TLS backend itself, http/1.1: faults reach the client as made
NOBODY = "127.0.0.9"  # nothing listens here

WRONG_PASSWORD = "e2e-wrong-pw-71c3"
ALL_SECRETS = SECRETS + (harness.PROXY_USER, WRONG_PASSWORD)

# Lines of stdout, each matched whole. Causes that come from the transport library are matched
# loosely: their wording is the library's.
TRANSPORT_FAILURE = re.escape(FAILURE_PREFIX) + r"\S.*"
REFUSED_BY_PROXY = TRANSPORT_FAILURE + r"\b{}\b.*"  # filled with the proxy's status code
BROKEN_OFF = r"(?!Post \")\S.*"  # a reply body that broke off: the cause alone, no request named
NOT_SENT_AGAIN = re.escape(FAILURE_PREFIX) + r".*not sending it again"
UNDECODABLE = re.escape("响应错误，可能是token已过期")
HTML_PAGE = "invalid character '<' looking for beginning of value at offset 0"  # its fatal report

BIG_URL = IMAGE_HOST_PREFIX + "big.png"
# 10 MiB of padding before the fields that matter, so the whole reply must be read and decoded.
BIG_REPLY_BODY = ('{"padding":"' + "p" * (10 << 20) + '","code":0,"message":"0",'
                  f'"data":{{"image_url":"{BIG_URL}"}}}}')


def stored(name: str) -> str:
    """The line of an image stored by the default reply, as a pattern."""
    return re.escape(uploaded_line(name).rstrip("\n"))


@dataclass
class Fault:
    route: str  # where the API host points
    replies: list  # scripted, one per request, for the backend behind `route`
    lines: list[str]  # the whole of stdout, one pattern per line
    status: int
    requests: int  # how many reached the backend: none after the image that met the fault
    images: int = 2
    env: dict = field(default_factory=dict)
    fatal: str = ""  # the fatal report's message on stderr; else stderr stays empty


def broken_reply(**fault) -> Reply:
    return Reply(body='{"code":0,' + " " * 100_000 + "}", **fault)


CLOSED_MID_BODY = broken_reply(close_mid_body=True)
FAULTS = {
    "closed-mid-body-h2": Fault(H2, [CLOSED_MID_BODY], [BROKEN_OFF], 1, 1),
    "closed-mid-body-http1.1": Fault(RAW, [CLOSED_MID_BODY], [BROKEN_OFF], 1, 1),
    "corrupt-gzip-h2": Fault(H2, [broken_reply(corrupt_gzip=True)], [BROKEN_OFF], 1, 1),
    "corrupt-gzip-http1.1": Fault(RAW, [broken_reply(corrupt_gzip=True)], [BROKEN_OFF], 1, 1),
    "reset-before-head": Fault(RAW, [Reply(reset_before_head=True)], [TRANSPORT_FAILURE], 1, 1),
    # The body went out on a connection kept from the first image: it is not sent again.
    "reset-before-head-reused-connection": Fault(
        RAW, [image_reply(IMAGE_HOST_PREFIX + "image0.png"), Reply(reset_before_head=True)],
        [stored("image0.png"), NOT_SENT_AGAIN], 1, 2, images=3),
    # A proxy in front (nginx here) turns the reset into its own error page: not the JSON reply.
    "reset-before-head-behind-nginx": Fault(H2, [Reply(reset_before_head=True)], [UNDECODABLE],
                                            1, 1, fatal=HTML_PAGE),
    "10MiB-reply-h2": Fault(H2, [Reply(body=BIG_REPLY_BODY)],
                            [stored("big.png"), stored("image1.png")], 0, 2),
    "10MiB-reply-http1.1": Fault(RAW, [Reply(body=BIG_REPLY_BODY)],
                                 [stored("big.png"), stored("image1.png")], 0, 2),
    "10MiB-gzip-reply-http1.1": Fault(RAW, [Reply(body=BIG_REPLY_BODY, gzip=True)],
                                      [stored("big.png"), stored("image1.png")], 0, 2),
    # No time limit on the reply: a slow server is waited for.
    "reply-held-3s": Fault(H2, [image_reply(BIG_URL, delay=3.0)],
                           [stored("big.png"), stored("image1.png")], 0, 2),
    "connection-refused": Fault(NOBODY, [], [TRANSPORT_FAILURE], 1, 0),
    "proxy-refuses-connect-to-port-443": Fault(
        H2, [], [REFUSED_BY_PROXY.format(403)], 1, 0,
        env={"HTTPS_PROXY": proxy_url(TINYPROXY_OTHER_PORT)}),
    "proxy-refuses-wrong-password": Fault(
        H2, [], [REFUSED_BY_PROXY.format(401)], 1, 0,
        env={"HTTPS_PROXY": proxy_url(TINYPROXY_AUTH).replace(harness.PROXY_PASSWORD,
                                                              WRONG_PASSWORD)}),
    "socks-proxy-cannot-reach-the-server": Fault(
        NOBODY, [], [TRANSPORT_FAILURE], 1, 0, env={"HTTPS_PROXY": proxy_url(SOCKS)}),
}


def backend_at(e2e, address: str):
    return e2e.raw_backend if address == RAW else e2e.backend


@pytest.mark.parametrize("fault_id", marked(FAULTS, {"reply-held-3s": pytest.mark.slow}))
def test_fault(e2e, tmp_path, fault_id):
    fault = FAULTS[fault_id]
    e2e.hosts.point(harness.API_HOST, fault.route)
    backend = backend_at(e2e, fault.route)
    backend.script(*fault.replies)
    images = make_images(tmp_path, [f"image{i}.png" for i in range(fault.images)])

    run = upload(images, env=fault.env)

    lines = check_output(run, None, fault.status, ALL_SECRETS)
    details = f"stdout: {run.out!r}\nstderr: {run.err!r}"
    assert len(lines) == len(fault.lines), details  # no line twice, nothing after the fault
    for line, pattern in zip(lines, fault.lines):
        assert re.fullmatch(pattern, line), f"{line!r} is not {pattern!r}\n{details}"
    if fault.fatal:
        assert check_fatal_report(run) == fault.fatal
    else:
        assert run.err == "", details
    sent = [r.upload_file_name() for r in e2e.backend.requests + e2e.raw_backend.requests]
    assert sent == [image.name for image in images[:fault.requests]], sent
    assert backend.errors == [], backend.errors


# --- standard output closed by its reader ---


@dataclass
class ClosedOutput:
    args: list[str]  # after the program name
    route: str
    status: int
    requests: int
    replies: list = field(default_factory=list)


CREDENTIALS = [f"token={TOKEN}", f"csrf={CSRF}"]
CLOSED_OUTPUT = {
    "usage-message": ClosedOutput([], H2, 2, 0),
    "uploaded": ClosedOutput(CREDENTIALS + ["IMAGE"], H2, 0, 1),
    "transport-failure": ClosedOutput(CREDENTIALS + ["IMAGE"], NOBODY, 1, 0),
    "fatal-report": ClosedOutput(CREDENTIALS + ["IMAGE"], H2, 1, 1, [Reply(body="[]")]),
}


def run_with_closed_stdout(args: list[str]) -> subprocess.CompletedProcess:
    """Runs the program with stdout a pipe whose reading end is closed before it starts: every
    write to stdout meets a reader that went away."""
    environment = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
    reader, writer = os.pipe()
    os.close(reader)
    try:
        # restore_signals (the default) gives the program SIGPIPE's default action, as a shell
        # would.
        return subprocess.run(harness.program_command() + args, env=environment,
                              stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE,
                              timeout=60)
    finally:
        os.close(writer)


@pytest.mark.parametrize("case_id", CLOSED_OUTPUT)
def test_closed_stdout_does_not_kill_the_process(e2e, tmp_path, case_id):
    case = CLOSED_OUTPUT[case_id]
    e2e.hosts.point(harness.API_HOST, case.route)
    e2e.backend.script(*case.replies)
    [image] = make_images(tmp_path, ["image.png"])
    args = [str(image) if arg == "IMAGE" else arg for arg in case.args]

    completed = run_with_closed_stdout(args)

    stderr = completed.stderr.decode("utf-8", "replace")
    assert completed.returncode == case.status, f"status {completed.returncode}: {stderr!r}"
    for secret in SECRETS:
        assert secret.encode() not in completed.stderr
    assert len(e2e.backend.requests) == case.requests
