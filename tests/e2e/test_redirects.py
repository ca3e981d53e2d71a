"""Redirects followed by the program's own rules: method and body, Cookie, Referer, limits."""

from dataclasses import dataclass
from typing import Optional, Union

import pytest

import harness
from backend import image_reply, redirect
from checks import FAILURE_PREFIX, TOKEN, check_output, upload

UPLOAD = harness.UPLOAD_URL
API = f"https://{harness.API_HOST}"
SUB = f"https://{harness.SUB_HOST}"
OTHER = f"https://{harness.OTHER_HOST}"
STORED = "http://i0.hdslb.com/bfs/new_dyn/stored.png"
STORED_HTTPS = "https://i0.hdslb.com/bfs/new_dyn/stored.png\n"


@dataclass
class Hop:
    """One request as the server must see it."""

    method: str
    url: str
    cookie: bool  # carries the session cookie
    referer: Optional[str]  # None: no Referer header
    body: bool  # carries the upload body with its length; else no body and no Content-Length


FIRST = Hop("POST", UPLOAD, True, None, True)


@dataclass
class Case:
    replies: list
    hops: list
    stdout: Union[str, tuple]  # a tuple lists the texts that are all right
    status: int


def get(url, referer=UPLOAD, cookie=True):
    return Hop("GET", url, cookie, referer, False)


def post(url, referer=UPLOAD, cookie=True):
    return Hop("POST", url, cookie, referer, True)


def missing_location(status):
    return Case([redirect(status)], [FIRST],
                f"{FAILURE_PREFIX}{status} response missing Location header\n", 1)


def ten_redirects_then_one_more():
    replies = [redirect(302, f"{API}/r/{i}") for i in range(1, 12)]
    hops = [FIRST, get(f"{API}/r/1")] + [get(f"{API}/r/{i}", f"{API}/r/{i - 1}")
                                         for i in range(2, 10)]
    # The failure names the last request made, or the one that would have been next.
    texts = tuple(f'Post "{API}/r/{i}": stopped after 10 redirects\n' for i in (9, 10))
    return Case(replies, hops, texts, 1)


CASES = {
    **{f"{status}-same-host-becomes-get": Case(
        [redirect(status, "/x/moved"), image_reply(STORED)],
        [FIRST, get(f"{API}/x/moved")], STORED_HTTPS, 0) for status in (301, 302, 303)},
    "302-relative-location": Case(
        [redirect(302, "done?n=1"), image_reply(STORED)],
        [FIRST, get(f"{API}/x/dynamic/feed/draw/done?n=1")], STORED_HTTPS, 0),
    "307-same-host-repeats-post": Case(
        [redirect(307, "/x/again"), image_reply(STORED)],
        [FIRST, post(f"{API}/x/again")], STORED_HTTPS, 0),
    **{f"{status}-other-host-drops-cookie": Case(
        [redirect(status, f"{OTHER}/upload"), image_reply(STORED)],
        [FIRST, post(f"{OTHER}/upload", cookie=False)], STORED_HTTPS, 0)
       for status in (307, 308)},
    "307-subdomain-keeps-cookie": Case(
        [redirect(307, f"{SUB}/upload"), image_reply(STORED)],
        [FIRST, post(f"{SUB}/upload")], STORED_HTTPS, 0),
    "cookie-never-comes-back-for-the-other-host": Case(
        [redirect(307, f"{OTHER}/a"), redirect(307, f"{OTHER}/b"), image_reply(STORED)],
        [FIRST, post(f"{OTHER}/a", cookie=False),
         post(f"{OTHER}/b", referer=f"{OTHER}/a", cookie=False)], STORED_HTTPS, 0),
    "https-to-http-other-host-no-referer": Case(
        [redirect(302, f"http://{harness.OTHER_HOST}/plain"), image_reply(STORED)],
        [FIRST, get(f"http://{harness.OTHER_HOST}/plain", referer=None, cookie=False)],
        STORED_HTTPS, 0),
    "https-to-http-same-host-no-referer-no-cookie": Case(
        [redirect(302, f"http://{harness.API_HOST}/plain"), image_reply(STORED)],
        [FIRST, get(f"http://{harness.API_HOST}/plain", referer=None, cookie=False)],
        STORED_HTTPS, 0),
    **{f"{status}-without-location-is-the-reply": Case(
        [image_reply(STORED, status=status)], [FIRST], STORED_HTTPS, 0) for status in (307, 308)},
    **{f"{status}-without-location-fails": missing_location(status) for status in (301, 302, 303)},
    "eleven-redirects-stop-after-ten": ten_redirects_then_one_more(),
}


@pytest.mark.parametrize("case_id", CASES)
def test_redirect(e2e, tmp_path, case_id):
    case = CASES[case_id]
    e2e.backend.script(*case.replies)
    image = tmp_path / "redirected.png"
    image.write_bytes(b"redirected image bytes")

    run = upload([image])

    expected = case.stdout if isinstance(case.stdout, tuple) else (case.stdout,)
    check_output(run, None, case.status)
    assert run.out in expected, run.out
    requests = e2e.backend.requests
    assert len(requests) == len(case.hops), [(r.method, r.host, r.target) for r in requests]
    upload_body = requests[0].body
    for index, (hop, request) in enumerate(zip(case.hops, requests)):
        where = f"request {index + 1}: {request.method} {request.host}{request.target}"
        assert request.method == hop.method, where
        assert f"{request.scheme}://{request.host}{request.target}" == hop.url, where
        assert request.header_values("Cookie") == ([f"SESSDATA={TOKEN}"] if hop.cookie else []), \
            where
        assert request.header("Referer") == hop.referer, where
        assert (request.header("Content-Type") or "").startswith("multipart/form-data"), where
        if hop.body:
            assert request.body == upload_body, where
            assert request.header("Content-Length") == str(len(upload_body)), where
        else:
            assert request.body == b"", where
            assert request.header("Content-Length") is None, where
