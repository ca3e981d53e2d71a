"""Credentials kept in files, on Windows: Chinese paths through the wide file API, Notepad's
line ends and byte-order mark, and "~" as the user's profile folder."""

import os
import shutil
from pathlib import Path

import pytest

from checks import (CSRF, TOKEN, check_credentials_sent, check_output, make_images, upload,
                    uploaded_line)


def windows_path(path) -> str:
    """The same file as a Windows program is usually given it: wine's drive Z: is "/"."""
    return "Z:" + str(path).replace("/", "\\")


@pytest.mark.parametrize("style", ["unix-path", "windows-path"])
def test_files_with_chinese_paths(e2e, tmp_path, style):
    folder = tmp_path / "哔哩 凭据"
    folder.mkdir()
    token, csrf = folder / "会话.txt", folder / "令牌😀.txt"
    token.write_bytes(TOKEN.encode() + b"\r\n")  # as Notepad saves it
    csrf.write_bytes(b"\xef\xbb\xbf" + CSRF.encode() + b"\r\n")  # with a byte-order mark
    [image] = make_images(tmp_path, ["image.png"])
    show = str if style == "unix-path" else windows_path

    run = upload([image], token=f"@{show(token)}", csrf=f"@{show(csrf)}")

    check_output(run, uploaded_line("image.png"), 0)
    assert run.err == ""  # no permission warning on Windows
    check_credentials_sent(e2e, ["image.png"])


def profile_folder() -> Path:
    """Wine's %USERPROFILE% as a Linux path: C:\\users\\<user> in the prefix."""
    return Path(os.environ["WINEPREFIX"]) / "drive_c" / "users" / os.environ.get("USER", "root")


@pytest.mark.parametrize("separator", ["/", "\\"])
def test_tilde_is_the_profile_folder(e2e, tmp_path, separator):
    folder = profile_folder() / "bfs-upload-测试"
    if not folder.parent.is_dir():
        pytest.skip(f"no profile folder at {folder.parent}")
    folder.mkdir(exist_ok=True)
    try:
        (folder / "sessdata").write_bytes(TOKEN.encode() + b"\n")
        [image] = make_images(tmp_path, ["image.png"])

        run = upload([image], token=f"@~{separator}bfs-upload-测试{separator}sessdata")

        check_output(run, uploaded_line("image.png"), 0)
        check_credentials_sent(e2e, ["image.png"])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_missing_file_is_a_command_line_error(e2e, tmp_path):
    missing = windows_path(tmp_path / "没有的文件")

    run = upload(make_images(tmp_path, ["image.png"]), token=f"@{missing}")

    [line] = check_output(run, None, 2)
    assert line.startswith(f"读取token文件失败:  open {missing}: "), run.out
    assert e2e.backend.requests == []
