"""Credentials kept in files: "token=@PATH" and "csrf=@PATH" read the first line of PATH."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

from checks import (CSRF, SECRETS, TOKEN, check_credentials_sent, check_output, make_images,
                    upload, uploaded_line)


def write_secret(path: Path, content: bytes, mode: int = 0o600) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    os.chmod(path, mode)
    return path


# --- files that give the value ---

# id: the file content before and after the value
LINE_ENDS = {
    "LF": (b"", b"\n"),
    "CRLF": (b"", b"\r\n"),
    "no-final-newline": (b"", b""),
    "more-lines": (b"", b"\nnot this line\n"),
    "blanks-around": (b" \t", b"  \r\n"),
    "byte-order-mark": (b"\xef\xbb\xbf", b"\r\n"),
}


@pytest.mark.parametrize("case_id", LINE_ENDS)
def test_value_arrives_exactly(e2e, tmp_path, case_id):
    before, after = LINE_ENDS[case_id]
    token = write_secret(tmp_path / "sessdata", before + TOKEN.encode() + after)
    csrf = write_secret(tmp_path / "bili_jct", before + CSRF.encode() + after)
    images = make_images(tmp_path, ["first.png", "second.png"])

    run = upload(images, token=f"@{token}", csrf=f"@{csrf}")

    check_output(run, uploaded_line("first.png") + uploaded_line("second.png"), 0)
    assert run.err == ""
    check_credentials_sent(e2e, ["first.png", "second.png"])


def test_home_directory_from_tilde(e2e, tmp_path):
    home = tmp_path / "home"
    write_secret(home / ".config" / "bfs-upload" / "sessdata", TOKEN.encode() + b"\n")
    [image] = make_images(tmp_path, ["image.png"])

    run = upload([image], env={"HOME": str(home)}, token="@~/.config/bfs-upload/sessdata")

    check_output(run, uploaded_line("image.png"), 0)
    assert run.err == ""
    check_credentials_sent(e2e, ["image.png"])


def test_file_others_may_read_gets_a_warning_and_the_run_goes_on(e2e, tmp_path):
    token = write_secret(tmp_path / "sessdata", TOKEN.encode() + b"\n", mode=0o644)
    [image] = make_images(tmp_path, ["image.png"])

    run = upload([image], token=f"@{token}")

    check_output(run, uploaded_line("image.png"), 0)
    warning = run.err.splitlines()
    assert len(warning) == 1 and run.err.endswith("\n"), run.err
    assert str(token) in warning[0] and "0644" in warning[0] and "chmod 600" in warning[0]
    check_credentials_sent(e2e, ["image.png"])


# --- files that cannot give it: a command-line error, nothing sent ---


@dataclass
class Unreadable:
    credential: str  # "token" or "csrf"
    content: Optional[bytes]  # None: no file at all; b"DIR": a directory
    reason: str
    system_path: Optional[str] = None  # a file of the system instead


UNREADABLE = {
    "missing": Unreadable("token", None, "no such file or directory"),
    "directory": Unreadable("token", b"DIR", "is a directory"),
    "empty": Unreadable("csrf", b"", "the file is empty"),
    "blank-first-line": Unreadable("token", b"\n" + TOKEN.encode() + b"\n",
                                   "the first line is blank"),
    "blanks-only": Unreadable("csrf", b" \t\r\n" + CSRF.encode(), "the first line is blank"),
    # A file without end: read up to the limit of a line, never whole.
    "dev-zero": Unreadable("csrf", None, "the first line is longer than 65536 bytes",
                           system_path="/dev/zero"),
    # A control character (other than tab) in the value, as a typed token's header check has it;
    # the CSRF field would carry it as it is.
    "token-with-ESC": Unreadable("token", TOKEN[:12].encode() + b"\x1b[2J" + TOKEN[12:].encode(),
                                 "the first line holds a control character"),
    "csrf-with-ESC": Unreadable("csrf", CSRF[:12].encode() + b"\x1b" + CSRF[12:].encode() + b"\n",
                                "the first line holds a control character"),
    "csrf-with-NUL": Unreadable("csrf", CSRF[:12].encode() + b"\0" + CSRF[12:].encode() + b"\n",
                                "the first line holds a control character"),
    "csrf-with-CR": Unreadable("csrf", CSRF[:12].encode() + b"\r" + CSRF[12:].encode() + b"\n",
                               "the first line holds a control character"),
}


@pytest.mark.parametrize("case_id", UNREADABLE)
def test_file_that_gives_no_value_fails_before_anything_is_sent(e2e, tmp_path, case_id):
    case = UNREADABLE[case_id]
    path = Path(case.system_path) if case.system_path else tmp_path / "secret"
    if case.content == b"DIR":
        path.mkdir()
    elif case.content is not None:
        write_secret(path, case.content)
    credentials = {"token": TOKEN, "csrf": CSRF, case.credential: f"@{path}"}
    images = make_images(tmp_path, ["image.png"])

    run = upload(images, timeout=20, **credentials)  # a reader that never stops fails here

    # No part of the value shows, however it was cut.
    [line] = check_output(run, None, 2, SECRETS + (TOKEN[:12], TOKEN[12:], CSRF[:12], CSRF[12:]))
    assert line.startswith(f"读取{case.credential}文件失败:  "), run.out
    assert str(path) in line and line.endswith(case.reason), run.out
    assert run.err == ""
    assert e2e.backend.requests == []
    assert e2e.nginx_access_log() == ""
