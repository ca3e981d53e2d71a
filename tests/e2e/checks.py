"""What every end-to-end case shares: the credentials, running an upload, the output rules."""

from __future__ import annotations

import datetime
import re
from pathlib import Path
from typing import Iterable, Optional, Sequence

import pytest

import harness
from backend import IMAGE_HOST_PREFIX

TOKEN = "e2e-sessdata-4f9c2a71d0"
CSRF = "e2e-csrf-b83d0e5c77"
SECRETS = (TOKEN, CSRF, harness.PROXY_PASSWORD)

FAILURE_PREFIX = f'Post "{harness.UPLOAD_URL}": '  # a transport failure's line begins so


def upload(paths: Iterable, env: Optional[dict[str, str]] = None, token: str = TOKEN,
           csrf: str = CSRF, **options) -> harness.Run:
    args = [f"token={token}", f"csrf={csrf}"] + [str(p) for p in paths]
    return harness.run_program(args, env, **options)


def marked(case_ids: Iterable[str], marks: dict) -> list:
    """The ids of a table of cases for pytest.mark.parametrize, some with marks (a mark or a
    list of marks per id). A mark for an id that is not in the table is an error, so a case
    that is renamed cannot lose its mark."""
    case_ids = list(case_ids)
    unknown = set(marks) - set(case_ids)
    if unknown:
        raise ValueError(f"marks for cases that do not exist: {sorted(unknown)}")
    return [pytest.param(case_id, marks=marks.get(case_id, ())) for case_id in case_ids]


def uploaded_line(file_name: str) -> str:
    """The line printed for an image that the default reply stored: its address as https."""
    return IMAGE_HOST_PREFIX.replace("http:", "https:", 1) + file_name + "\n"


def printable(text: str) -> str:
    """Text from outside as the program prints it: C0, DEL, C1, the line and paragraph
    separators and the bidirectional embeddings, overrides and isolates each become a blank."""
    def blank(c: str) -> bool:
        code = ord(c)
        return (code < 0x20 or 0x7F <= code <= 0x9F or code in (0x2028, 0x2029)
                or 0x202A <= code <= 0x202E or 0x2066 <= code <= 0x2069)
    return "".join(" " if blank(c) else c for c in text)


def is_printable(text: str) -> bool:
    """Whether a line holds nothing that the program prints as a blank (see `printable`)."""
    return printable(text) == text


def make_images(directory: Path, names: Sequence[str], content: bytes = b"") -> list[Path]:
    """Files with the given names; each holds `content` and its own name, so none are equal."""
    paths = []
    for name in names:
        path = directory / name
        path.write_bytes(content + name.encode())
        paths.append(path)
    return paths


def check_output(run: harness.Run, stdout: Optional[str], status: int,
                 secrets: Sequence[str] = SECRETS) -> list[str]:
    """The rules for every run: lines end in LF alone, no secret shown, the expected status.
    `stdout` None skips the comparison of the text. Returns the lines, without their LF."""
    details = f"status {run.status}\nstdout: {run.out!r}\nstderr: {run.err!r}"
    assert b"\r" not in run.stdout, details
    assert not run.stdout or run.stdout.endswith(b"\n"), details
    for secret in secrets:
        for stream in (run.stdout, run.stderr):
            assert secret.encode() not in stream, f"a secret was shown\n{details}"
    if stdout is not None:
        assert run.out == stdout, details
    assert run.status == status, details
    return run.out.splitlines()


CSRF_FIELD = f'name="csrf"\r\n\r\n{CSRF}\r\n'.encode()


def check_credentials_sent(e2e, names: list[str]) -> None:
    """Each image went out with exactly the session cookie and the CSRF field of the test's
    credentials."""
    requests = e2e.backend.requests
    assert [r.upload_file_name() for r in requests] == names
    for request in requests:
        assert request.header_values("Cookie") == [f"SESSDATA={TOKEN}"]
        assert CSRF_FIELD in request.body


def check_failure_line(run: harness.Run, *must_contain: str) -> str:
    """A transport failure: one line, `Post "<address>": <cause>`, status 1."""
    lines = check_output(run, None, 1)
    assert len(lines) == 1 and lines[0].startswith(FAILURE_PREFIX), run.out
    for text in must_contain:
        assert text in lines[0], run.out
    return lines[0]


FATAL_LINE = re.compile(r"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) ([^\n]+)\n")


def check_fatal_report(run: harness.Run) -> str:
    """The fatal report on stderr: one line "YYYY/MM/DD HH:MM:SS message", today's date."""
    match = FATAL_LINE.fullmatch(run.err)
    assert match, f"stderr: {run.err!r}"
    stamp = datetime.datetime.strptime(match.group(1), "%Y/%m/%d %H:%M:%S")
    assert abs(datetime.datetime.now() - stamp) < datetime.timedelta(hours=1), run.err
    return match.group(2)
