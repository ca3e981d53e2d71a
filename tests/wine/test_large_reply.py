"""A large reply whose one string holds many escapes and bytes that are not UTF-8, in the field
that is printed and in one that is not. Such a reply was once reported to take 78 s under wine
(0.4 s on Linux); a run that takes longer than the harness's time limit fails."""

import pytest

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
