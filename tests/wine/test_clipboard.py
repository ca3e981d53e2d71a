"""`bfs-upload upload` without an image on Windows: the image that a program put on the
clipboard (put_clipboard_image.exe, built beside the exe), as the PNG that browsers offer or as
a bitmap made into a PNG, goes up with the credentials of %APPDATA%\\bfs-upload."""

from __future__ import annotations

import io
import os
import re
import struct
import subprocess
from pathlib import Path
from typing import Iterator

import pytest
from PIL import Image

import harness
from checks import CSRF, CSRF_FIELD, TOKEN, check_output

# A whole PNG: 1x1, one red pixel.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de"
    "0000000c4944415408d763f8cfc000000301010018dd8db00000000049454e44ae426082")
CLIPBOARD_NAME = re.compile(r"clipboard-[^/\"]+\.png")


def put_program() -> Path:
    return Path(harness.program_command()[-1]).with_name("put_clipboard_image.exe")


pytestmark = pytest.mark.skipif(not put_program().is_file(),
                                reason="no put_clipboard_image.exe beside the exe")


def windows_path(path) -> str:
    """The same file as a Windows program is usually given it: wine's drive Z: is "/"."""
    return "Z:" + str(path).replace("/", "\\")


def put_on_clipboard(tmp_path: Path, **formats: bytes) -> None:
    """Empties the clipboard and puts each format's bytes there (CF_DIB=..., PNG=...)."""
    args = []
    for number, (name, content) in enumerate(formats.items()):
        source = tmp_path / f"clipboard-{number}"
        source.write_bytes(content)
        args.append(f"{name}={windows_path(source)}")
    runner = harness.program_command()[:-1]
    put = subprocess.run(runner + [str(put_program())] + args, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60)
    assert put.returncode == 0, put.stderr


def dib_24_bits(width: int, height: int, rows: list[bytes]) -> bytes:
    """A bitmap as Windows programs give it: a 40-byte header, then the rows bottom up."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 0, 0, 0, 0)
    return header + b"".join(reversed(rows))


def png_size_and_pixels(png: bytes) -> tuple[tuple[int, int], bytes]:
    """Width and height of a PNG, and its pixels as RGB, rows top down."""
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    with Image.open(io.BytesIO(png)) as image:
        assert image.format == "PNG"
        return image.size, image.convert("RGB").tobytes()


@pytest.fixture
def login_folder() -> Iterator[None]:
    """The credentials in %APPDATA%\\bfs-upload, as `bfs-upload login` leaves them."""
    appdata = (Path(os.environ["WINEPREFIX"]) / "drive_c" / "users" /
               os.environ.get("USER", "root") / "AppData" / "Roaming")
    if not appdata.is_dir():
        pytest.skip(f"no %APPDATA% folder at {appdata}")
    folder = appdata / "bfs-upload"
    folder.mkdir(exist_ok=True)
    files = {folder / "sessdata": TOKEN, folder / "bili_jct": CSRF}
    for path, value in files.items():
        path.write_text(value + "\n")
    yield
    for path in files:
        path.unlink(missing_ok=True)


def uploaded_image(e2e, run: harness.Run) -> bytes:
    """The one image that went up, with the folder's credentials; its bytes."""
    lines = check_output(run, None, 0)
    [request] = e2e.backend.requests
    name = request.upload_file_name()
    assert CLIPBOARD_NAME.fullmatch(name), name
    assert lines == [lines[0]] and lines[0].endswith("/" + name), run.out
    assert request.header_values("Cookie") == [f"SESSDATA={TOKEN}"]
    assert CSRF_FIELD in request.body
    match = re.search(rb"Content-Type: [^\r]*\r\n\r\n(.*)\r\n--[^\r\n]*--\r\n$", request.body,
                      re.S)
    assert match, request.body[-200:]
    return match.group(1)


def test_png_goes_up_as_it_is(e2e, tmp_path, login_folder):
    put_on_clipboard(tmp_path, PNG=PNG)

    run = harness.run_program(["upload"])

    assert uploaded_image(e2e, run) == PNG


def test_bitmap_goes_up_as_a_png_of_its_pixels(e2e, tmp_path, login_folder):
    # Rows top down, pixels as B G R: red green blue / white black red, each row padded.
    rows = [b"\x00\x00\xff" b"\x00\xff\x00" b"\xff\x00\x00" b"\x00\x00\x00",
            b"\xff\xff\xff" b"\x00\x00\x00" b"\x00\x00\xff" b"\x00\x00\x00"]
    put_on_clipboard(tmp_path, CF_DIB=dib_24_bits(3, 2, rows))

    run = harness.run_program(["upload"])

    assert png_size_and_pixels(uploaded_image(e2e, run)) == (
        (3, 2), bytes.fromhex("ff0000" "00ff00" "0000ff" "ffffff" "000000" "ff0000"))


@pytest.mark.parametrize("case_id", ["nothing", "damaged-bitmap"])
def test_nothing_goes_up_without_an_image(e2e, tmp_path, login_folder, case_id):
    if case_id == "nothing":
        put_on_clipboard(tmp_path)
        message = "there is no image on the clipboard\n"
    else:
        # A header that claims a million pixels over 64 bytes.
        header = struct.pack("<IiiHHIIiiII", 40, 1000, 1000, 1, 32, 0, 0, 0, 0, 0, 0)
        put_on_clipboard(tmp_path, CF_DIB=header + bytes(64))
        message = ("the bitmap on the clipboard holds 104 bytes where its header needs "
                   "4000040\n")

    run = harness.run_program(["upload"])

    check_output(run, message, 1)
    assert e2e.backend.requests == []
