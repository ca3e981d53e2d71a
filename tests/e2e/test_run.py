"""Whole runs: a token that cannot be sent, many images, a file that cannot be opened."""

import pytest

from checks import FAILURE_PREFIX, TOKEN, check_output, make_images, upload, uploaded_line


@pytest.mark.parametrize("control", ["\x01", "\n", "\r", "\x1b", "\x7f"],
                         ids=["SOH", "LF", "CR", "ESC", "DEL"])
def test_control_character_in_token_fails_before_sending(e2e, tmp_path, control):
    front, back = TOKEN[:12], TOKEN[12:]
    images = make_images(tmp_path, ["first.png", "second.png"])

    run = upload(images, token=front + control + back)

    # The header is named; its value, the session, is not shown.
    check_output(run, FAILURE_PREFIX + 'invalid header field value for "Cookie"\n', 1,
                 secrets=(front, back))
    assert e2e.backend.requests == []
    assert e2e.nginx_access_log() == ""


@pytest.mark.posix_only(reason="an open-file limit under wine would bind wine's server, "
                         "which holds every handle of every wine process")
def test_300_images_within_64_open_files(e2e, tmp_path):
    names = [f"image-{i:03}.png" for i in range(300)]
    images = make_images(tmp_path, names, content=b"\x89PNG\r\n\x1a\n" + bytes(2000))

    run = upload(images, open_files_limit=64, timeout=300)

    check_output(run, "".join(uploaded_line(name) for name in names), 0)
    requests = e2e.backend.requests
    assert [r.upload_file_name() for r in requests] == names
    assert len({r.connection for r in requests}) == 1


def test_file_that_cannot_be_opened_ends_the_run(e2e, tmp_path):
    first, third = make_images(tmp_path, ["first.png", "third.png"])
    missing = tmp_path / "missing.png"

    run = upload([first, missing, third])

    lines = check_output(run, None, 1)
    assert len(lines) == 2, run.out
    assert lines[0] + "\n" == uploaded_line("first.png")
    assert lines[1].startswith("打开文件失败:  ") and str(missing) in lines[1], run.out
    assert [r.upload_file_name() for r in e2e.backend.requests] == ["first.png"]
