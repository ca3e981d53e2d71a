"""Connections kept from one image for the next: one that the server has closed meanwhile is
dropped before anything is sent on it, and an HTTP/2 connection that allows no new stream is
left for a new one; in both cases the image goes out once, on a new connection. (The server
counts requests and connections.)"""

from __future__ import annotations

import errno
import os
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import harness
from backend import IMAGE_HOST_PREFIX, image_reply
from checks import CSRF, TOKEN, check_output, make_images, marked, uploaded_line
from h2_peer import H2Server, image_h2_reply

H2_PEER_ADDRESS = "127.0.0.43"
PATIENCE = 20  # every case ends well before this


@dataclass
class Served:
    requests: list  # the file name of each request, in order
    connections: list  # the connection of each request
    errors: list


def run_with_fifo_image(images: list[Path], fifo: Path, closed: threading.Event,
                        fifo_content: bytes) -> tuple[harness.Run, bool]:
    """Runs the program on `images`, the last of them `fifo`, which gets its content only once
    `closed` is set (the server has closed the connection the first image used): the program
    is reading that image while the server closes. Returns the run and whether `closed` was
    set in time."""
    os.mkfifo(fifo)
    environment = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
    command = harness.program_command() + [f"token={TOKEN}", f"csrf={CSRF}"]
    process = subprocess.Popen(command + [str(p) for p in images], env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        in_time = closed.wait(PATIENCE / 4)
        write_when_read(fifo, fifo_content, process)
        stdout, stderr = process.communicate(timeout=PATIENCE / 2)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return harness.Run(process.returncode, stdout, stderr), in_time


def write_when_read(fifo: Path, content: bytes, reader: subprocess.Popen) -> None:
    """Writes `content` into `fifo` once `reader` has opened it; gives up when the reader has
    ended or after a while (never blocks on a FIFO nobody opens)."""
    deadline = time.monotonic() + PATIENCE / 4
    while reader.poll() is None and time.monotonic() < deadline:
        try:
            descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:  # no reader yet
                raise
            time.sleep(0.02)
            continue
        try:
            os.write(descriptor, content)
        finally:
            os.close(descriptor)
        return


# The protocol, and whether the close_notify is followed by the FIN. The close_notify alone
# leaves bytes waiting on an idle HTTP/1.1 connection, where a server sends nothing unasked.
IDLE_CLOSES = {"http1.1": ("http1.1", True), "h2": ("h2", True),
               "http1.1-close-notify-alone": ("http1.1", False)}


# Windows' TLS reads the close_notify that follows a reply into its own buffer, where no look
# at the socket sees it: there only the FIN after it tells that the connection is closed.
CLOSE_NOTIFY_ALONE = pytest.mark.posix_only(
    reason="the close_notify alone is not seen on an idle connection")


@pytest.mark.parametrize("case_id", marked(IDLE_CLOSES, {
    "http1.1-close-notify-alone": CLOSE_NOTIFY_ALONE}))
def test_connection_closed_by_the_server_while_idle(e2e, tmp_path, case_id):
    """The server closes the idle connection (TLS close_notify, then FIN, or the close_notify
    alone) while the program reads the next image: that image goes out on a new connection."""
    protocol, fin = IDLE_CLOSES[case_id]
    [first] = make_images(tmp_path, ["first.png"])
    second = tmp_path / "second.png"
    if protocol == "h2":
        crt, key = harness.cert_paths("api")
        with H2Server((H2_PEER_ADDRESS, 443), crt, key) as server:
            server.script(image_h2_reply("first.png", close_notify=True))
            e2e.hosts.point(harness.API_HOST, H2_PEER_ADDRESS)
            run, in_time = run_with_fifo_image([first, second], second, server.closed_idle,
                                               b"second")
            served = Served([r.upload_file_name() for r in server.requests],
                            [r.connection for r in server.requests], server.errors)
    else:
        backend = e2e.raw_backend
        backend.script(image_reply(IMAGE_HOST_PREFIX + "first.png", close_notify=True, fin=fin))
        e2e.hosts.point(harness.API_HOST, harness.RAW_HTTP1_ADDRESS)
        run, in_time = run_with_fifo_image([first, second], second, backend.closed_idle,
                                           b"second")
        served = Served([r.upload_file_name() for r in backend.requests],
                        [r.connection for r in backend.requests], backend.errors)

    assert in_time, "the server did not close the first connection"
    check_output(run, uploaded_line("first.png") + uploaded_line("second.png"), 0)
    assert run.err == ""
    assert served.requests == ["first.png", "second.png"], "each image was sent once"
    assert len(set(served.connections)) == 2, served.connections
    assert served.errors == []


def test_http2_server_that_allows_no_more_streams(e2e, tmp_path):
    """After the first image the server allows no more concurrent streams on its connection:
    the next image goes out on a new connection (and the one after that stays there), and no
    stream is ever opened beyond the limit."""
    images = make_images(tmp_path, ["first.png", "second.png", "third.png"])
    crt, key = harness.cert_paths("api")
    with H2Server((H2_PEER_ADDRESS, 443), crt, key) as server:
        server.script(image_h2_reply("first.png", no_more_streams=True))
        e2e.hosts.point(harness.API_HOST, H2_PEER_ADDRESS)
        run = harness.run_program([f"token={TOKEN}", f"csrf={CSRF}"] + [str(p) for p in images],
                                  timeout=PATIENCE)
        requests, errors = server.requests, server.errors

    check_output(run, "".join(uploaded_line(p.name) for p in images), 0)
    assert run.err == ""
    assert [r.upload_file_name() for r in requests] == [p.name for p in images]
    connections = [r.connection for r in requests]
    assert connections[0] != connections[1], connections
    # Under wine, now and then an idle connection is taken for dead (see test_request.py).
    if not harness.under_wine():
        assert connections[1] == connections[2], connections
    assert errors == [], "a stream was opened beyond the server's limit"



def test_http2_server_that_allows_no_stream_from_the_start(e2e, tmp_path):
    """The server's first SETTINGS allow no concurrent stream. A request that went out before
    the client had read them is served; no later one waits for a stream: each image goes out
    once, and none opens a stream beyond the limit once it is in force."""
    images = make_images(tmp_path, ["first.png", "second.png", "third.png"])
    crt, key = harness.cert_paths("api")
    with H2Server((H2_PEER_ADDRESS, 443), crt, key, max_streams=0) as server:
        e2e.hosts.point(harness.API_HOST, H2_PEER_ADDRESS)
        run = harness.run_program([f"token={TOKEN}", f"csrf={CSRF}"] + [str(p) for p in images],
                                  timeout=PATIENCE)
        requests, errors = server.requests, server.errors

    check_output(run, "".join(uploaded_line(p.name) for p in images), 0)
    assert run.err == ""
    assert [r.upload_file_name() for r in requests] == [p.name for p in images]
    assert errors == [], "a stream was opened beyond the server's limit"
