"""Uploads that only the Windows side can get wrong: names that the program can open only
through the wide file API, and paths written the Windows way. (The end-to-end suite's own
cases run under wine too; see run.sh.)"""

from pathlib import Path

import pytest

import harness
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


def test_image_under_a_long_directory_path_uploads(e2e, tmp_path):
    """Past MAX_PATH (260 characters): the exe declares itself long-path aware."""
    directory = tmp_path
    for level in range(4):
        directory = directory / f"{level}-{'长路径' * 10}-{'d' * 60}"
    directory.mkdir(parents=True)
    [image] = make_images(directory, ["long.png"])
    assert len(windows_path(directory)) > 300

    run = upload([windows_path(image)])

    check_output(run, uploaded_line(image.name), 0)
    [request] = e2e.backend.requests
    assert image.read_bytes() in request.body


def test_manifest_is_embedded():
    """What the exe declares to Windows: long paths, UTF-8 as the ANSI code page, and the
    versions it is made for (from Windows 10 on, Windows tells it its real version)."""
    exe = Path(harness.program_command()[-1]).read_bytes()
    for declaration in (b">true</longPathAware>", b">UTF-8</activeCodePage>",
                        b'<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',
                        b'<requestedExecutionLevel level="asInvoker"'):
        assert declaration in exe, declaration
