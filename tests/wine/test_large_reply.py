"""Large replies whose one string holds many escapes and bytes that are not UTF-8: from the
backend as it is, in the field that is printed and in one that is not; and compressed by nginx
itself, over HTTP/2 and HTTP/1.1.

nginx's own gzip sends no Content-Length, so over HTTP/2 only the end of the stream ends the
reply. The Windows build's libcurl once left that end unread behind a DATA frame it had paused
for a full buffer, until nginx closed the idle connection 75 s later (78 s in all, against
about 1 s over HTTP/1.1)."""

import subprocess
import time

import pytest

import harness
from backend import json_reply
from checks import check_output, make_images, upload

# In the JSON text: two letters, a CJK character, an escaped é, a byte that begins no UTF-8
# sequence and an escaped line feed; some 7 MB in all.
PIECE = "ab图\\u00e9".encode() + b"\xff\\n"
REPEATS = 500_000
STORED = "http://i0.hdslb.com/bfs/new_dyn/large.png"


@pytest.mark.parametrize("field", ["message", "image_url", "message-not-printed"])
def test_large_reply_with_escapes_and_bad_bytes(e2e, tmp_path, field):
    text = PIECE * REPEATS
    if field == "image_url":
        body = b'{"code":0,"message":"0","data":{"image_url":"' + text + b'"}}'
    elif field == "message":
        body = b'{"code":0,"message":"' + text + b'","data":{}}'
    else:  # the address is printed, the message decoded all the same
        body = b'{"code":0,"message":"' + text + b'","data":{"image_url":"' + STORED.encode() + b'"}}'
    e2e.backend.script(json_reply(body))

    run = upload(make_images(tmp_path, ["large.png"]))

    if field == "message-not-printed":
        check_output(run, STORED.replace("http:", "https:") + "\n", 0)
    else:
        check_output(run, None, 1 if field == "message" else 0)
        assert run.out.count("\ufffd") == REPEATS
        assert run.out.count("图é") == REPEATS


def test_reply_compressed_by_nginx_comes_over_http2_as_soon_as_over_http11(e2e, tmp_path):
    """The 6 MB reply goes out as some 37 KB of gzip in a few DATA frames. A bound on the
    function, not a benchmark: HTTP/2 within 3 times the HTTP/1.1 time of the same run."""
    body = b'{"message":"' + PIECE * REPEATS + b'"}'
    images = make_images(tmp_path, ["large.png"])
    took, outputs = {}, {}
    # HTTP/1.1 first: any start-up cost of wine lands in the looser side of the bound.
    for protocol, address, limit in (("HTTP/1.1", harness.GZIP_HTTP1_ADDRESS, 10.0),
                                     ("HTTP/2.0", harness.GZIP_ADDRESS, None)):
        e2e.hosts.point(harness.API_HOST, address)
        e2e.backend.script(json_reply(body))
        limit = limit or 3 * took["HTTP/1.1"]
        started = time.monotonic()
        try:
            run = upload(images, timeout=limit)
        except subprocess.TimeoutExpired:
            pytest.fail(f"over {protocol}: no answer within {limit:.1f} s (times so far: {took})")
        took[protocol] = time.monotonic() - started

        check_output(run, None, 1)  # the reply has no code: its message is printed
        assert run.out.count("图é") == REPEATS
        assert e2e.backend.requests[-1].protocol == protocol
        outputs[protocol] = run.stdout
    assert outputs["HTTP/2.0"] == outputs["HTTP/1.1"]
    assert took["HTTP/2.0"] <= 3 * took["HTTP/1.1"], took
