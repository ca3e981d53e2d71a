"""Replies through the real request path: what the user sees for each kind of answer."""

from dataclasses import dataclass

import pytest

from backend import Reply, image_reply, json_reply
from checks import check_fatal_report, check_output, make_images, upload

EXPIRED = "token过期了，请及时更新命令行中的token\n"
UNKNOWN = "发生未知错误，请查看最新仓库，错误信息："
UNDECODABLE = "响应错误，可能是token已过期\n"
STORED = "http://i0.hdslb.com/bfs/new_dyn/stored.png"
STORED_HTTPS = "https://i0.hdslb.com/bfs/new_dyn/stored.png\n"


@dataclass
class Case:
    replies: list  # one per request, in order
    stdout: str
    status: int
    images: int = 1
    requests: int = 1  # how many reached the server
    fatal_text: str = ""  # the fatal report's message on stderr (else stderr stays empty)


CASES = {
    "http-address-made-https": Case([image_reply(STORED)], STORED_HTTPS, 0),
    "https-address-unchanged": Case(
        [image_reply("https://i0.hdslb.com/bfs/a.png")], "https://i0.hdslb.com/bfs/a.png\n", 0),
    "address-without-scheme-unchanged": Case(
        [image_reply("//i0.hdslb.com/http/a.png")], "//i0.hdslb.com/http/a.png\n", 0),
    "address-and-message-prints-address": Case(
        [json_reply({"code": 0, "message": "请先登录", "data": {"image_url": STORED}})],
        STORED_HTTPS, 0),
    "gzip-reply": Case([image_reply(STORED, gzip=True)], STORED_HTTPS, 0),
    "status-500-with-address": Case([image_reply(STORED, status=500)], STORED_HTTPS, 0),
    "status-500-with-message": Case(
        [json_reply({"code": 500, "message": "服务器内部错误"}, status=500)],
        UNKNOWN + "服务器内部错误\n", 1),
    "login-first": Case([json_reply({"message": "请先登录", "data": {}})], EXPIRED, 1),
    "login-first-capital-key": Case([json_reply({"MESSAGE": "请先登录"})], EXPIRED, 1),
    "null": Case([json_reply("null")], UNKNOWN + "\n", 1),
    "code-minus-one": Case(
        [json_reply({"code": -1, "message": "x", "data": {"image_url": STORED}})],
        UNDECODABLE, 1,
        fatal_text="cannot decode number -1 into field Bilibili_Image_Resp.code of type uint64"),
    "html-page": Case(
        [Reply(status=502, body="<html><body>Bad Gateway</body></html>",
               headers=[("Content-Type", "text/html")])], UNDECODABLE, 1,
        fatal_text="invalid character '<' looking for beginning of value at offset 0"),
    "empty-body": Case([Reply(body=b"")], UNDECODABLE, 1,
                       fatal_text="unexpected end of JSON input"),
    # The run goes on after a decoded reply without an address, and the status tells of it.
    "rejected-then-stored": Case(
        [json_reply({"message": "请先登录"}), image_reply(STORED)], EXPIRED + STORED_HTTPS, 1,
        images=2, requests=2),
    # The fatal report ends the run: the second image is never sent.
    "undecodable-ends-the-run": Case(
        [json_reply("[]"), image_reply(STORED)], UNDECODABLE, 1, images=2, requests=1,
        fatal_text="cannot decode array into a reply of type Bilibili_Image_Resp"),
}


@pytest.mark.parametrize("case_id", CASES)
def test_reply(e2e, tmp_path, case_id):
    case = CASES[case_id]
    e2e.backend.script(*case.replies)
    images = make_images(tmp_path, [f"image{i}.png" for i in range(case.images)])

    run = upload(images)

    check_output(run, case.stdout, case.status)
    if case.fatal_text:
        assert check_fatal_report(run) == case.fatal_text
    else:
        assert run.err == ""
    assert len(e2e.backend.requests) == case.requests
