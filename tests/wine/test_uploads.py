"""Uploads that only the Windows side can get wrong: names that the program can open only
through the wide file API, and paths written the Windows way. (The end-to-end suite's own
cases run under wine too; see run.sh.)"""

import pytest

from checks import check_output, make_images, upload, uploaded_line

# Outside every ANSI code page that could hold them all, one of them outside the basic plane.
NAMES = ["图片 一.png", "😀 照片.png"]


def windows_path(path) -> str:
    """The same file as a Windows program is usually given it: wine's drive Z: is "/"."""
    return "Z:" + str(path).replace("/", "\\")


@pytest.mark.parametrize("style", ["unix-path", "windows-path"])
def test_non_ascii_names_reach_the_form_over_http2(e2e, tmp_path, style):
    images = make_images(tmp_path, NAMES, content=b"\x89PNG\r\n\x1a\n")
    paths = images if style == "unix-path" else [windows_path(image) for image in images]

    run = upload(paths)

    check_output(run, "".join(uploaded_line(name) for name in NAMES), 0)
    requests = e2e.backend.requests
    assert [r.upload_file_name() for r in requests] == NAMES
    assert [r.protocol for r in requests] == ["HTTP/2.0"] * len(NAMES)
    for request, image in zip(requests, images):
        assert image.read_bytes() in request.body
