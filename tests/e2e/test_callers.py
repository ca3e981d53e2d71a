"""How callers start the program: with standard streams closed, with an environment that asks
the TLS library to write its secrets to a file, with file names that hold control characters.
Each case passes for the Windows build too (tests/wine/run.sh runs this file)."""

from __future__ import annotations

import contextlib
import os
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator

import pytest

import harness
from backend import IMAGE_HOST_PREFIX, image_reply, redirect
from checks import (CSRF, TOKEN, check_credentials_sent, check_output, is_printable, make_images,
                    printable, upload, uploaded_line)

UNRESOLVABLE = "nowhere.invalid"  # no name server answers for it in the test namespace

TIMEOUT = 30  # seconds; a case that hangs fails here


def clean_environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}


# --- standard streams closed by the caller ---


@dataclass
class Closed:
    redirections: str  # for sh: which descriptors the program gets closed
    images: int
    address_bytes: int  # the length of each address line


CLOSED = {
    # Once libcurl's wake-up socket pair took descriptor 1, the lines filled it after 278
    # images, and the run stopped for ever.
    "stdout-400-images": Closed(">&-", 400, 0),
    # One line longer than the socket pair's buffer: stuck at the first image.
    "stdout-one-256-KiB-line": Closed(">&-", 1, 256 << 10),
    # With standard error closed too, the pair took descriptors 1 and 2.
    "stdout-and-stderr-400-images": Closed(">&- 2>&-", 400, 0),
}


@pytest.mark.parametrize("case_id", CLOSED)
def test_closed_standard_streams_do_not_stop_the_run(e2e, tmp_path, case_id):
    case = CLOSED[case_id]
    if case.address_bytes:
        prefix = IMAGE_HOST_PREFIX + "x" * case.address_bytes + "/"
        e2e.backend.default_reply = lambda request: image_reply(prefix + request.upload_file_name())
    names = [f"image-{i:03}.png" for i in range(case.images)]
    images = make_images(tmp_path, names)
    command = (["sh", "-c", f'exec "$@" {case.redirections}', "sh"] + harness.program_command()
               + [f"token={TOKEN}", f"csrf={CSRF}"] + [str(p) for p in images])

    completed = subprocess.run(command, env=clean_environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=TIMEOUT)

    assert completed.returncode == 0, completed.stderr
    assert completed.stderr == b""
    assert [r.upload_file_name() for r in e2e.backend.requests] == names


# --- TLS secrets ---


@contextlib.contextmanager
def key_log_variables(paths: dict[str, Path]) -> Iterator[dict[str, str]]:
    """The variables that ask for a key log, set for the program; yields what to add to its
    environment. Under wine they go into the Windows environment alone (the prefix's
    HKCU\\Environment, where a Windows user sets them): wine's Schannel is made of GnuTLS, which
    reads SSLKEYLOGFILE from the Unix environment of the wine process, out of any Windows
    program's reach, while Windows's own Schannel has no such variable."""
    if not harness.under_wine():
        yield {name: str(path) for name, path in paths.items()}
        return
    runner = shlex.split(os.environ["E2E_RUNNER"])

    def wine(*args: str) -> str:
        return subprocess.run(runner + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60, check=True).stdout.decode(errors="replace")

    values = {name: "Z:" + str(path).replace("/", "\\") for name, path in paths.items()}
    try:
        for name, value in values.items():
            wine("reg", "add", r"HKCU\Environment", "/v", name, "/d", value, "/f")
            assert value in wine("cmd", "/c", f"echo %{name}%"), "not in the Windows environment"
        yield {}
    finally:
        for name in values:
            wine("reg", "delete", r"HKCU\Environment", "/v", name, "/f")


def test_tls_secrets_are_never_written_to_a_key_log_file(e2e, tmp_path):
    key_logs = {"SSLKEYLOGFILE": tmp_path / "sslkeylog.txt",
                "GNUTLS_KEYLOGFILE": tmp_path / "gnutls-keylog.txt"}
    images = make_images(tmp_path, ["first.png", "second.png"])

    with key_log_variables(key_logs) as env:
        run = upload(images, env=env, timeout=TIMEOUT)

    check_output(run, uploaded_line("first.png") + uploaded_line("second.png"), 0)
    assert run.err == ""
    check_credentials_sent(e2e, ["first.png", "second.png"])
    for key_log in key_logs.values():
        assert not key_log.exists(), key_log.read_text(errors="replace")[:200]


# --- names that would add lines or steer the terminal ---

# Every kind of character that the program prints as a blank. Windows file names cannot hold
# C0 characters, so the Windows build gets the others alone.
C0_NAME = "line\nfeed\rescape\x1b[2J\x1b]0;title\x07bell\x7f.png"
WINDOWS_NAME = "c1\x85nel\x9b2J bidi\u202egnp.exe\u2066x\u2069 separator\u2028.png"


def names() -> list[str]:
    return [WINDOWS_NAME] if harness.under_wine() else [C0_NAME, WINDOWS_NAME]


def check_lines_printable(run: harness.Run) -> None:
    for stream in (run.out, run.err):
        for line in stream.splitlines():
            assert is_printable(line), repr(line)


@pytest.mark.parametrize("name", names(), ids=lambda n: "c0" if n == C0_NAME else "c1-bidi")
def test_image_named_with_control_characters_gets_one_line(e2e, tmp_path, name):
    images = make_images(tmp_path, ["first.png", name, "third.png"])

    run = upload(images, timeout=TIMEOUT)

    shown = printable(uploaded_line(name).rstrip("\n")) + "\n"
    check_output(run, uploaded_line("first.png") + shown + uploaded_line("third.png"), 0)
    check_lines_printable(run)
    assert [r.upload_file_name() for r in e2e.backend.requests] == ["first.png", name,
                                                                      "third.png"]


def missing(tmp_path: Path, name: str) -> Path:
    return tmp_path / name


def directory(tmp_path: Path, name: str) -> Path:
    path = tmp_path / name
    path.mkdir()
    return path


@pytest.mark.parametrize("make", [missing, directory], ids=["missing", "directory"])
@pytest.mark.parametrize("name", names(), ids=lambda n: "c0" if n == C0_NAME else "c1-bidi")
def test_image_path_with_control_characters_in_a_failure_line(e2e, tmp_path, name, make):
    [first] = make_images(tmp_path, ["first.png"])
    path = make(tmp_path, name)

    run = upload([first, path, first], timeout=TIMEOUT)

    lines = check_output(run, None, 1)
    assert len(lines) == 2 and lines[0] + "\n" == uploaded_line("first.png"), run.out
    assert printable(str(path)) in lines[1], run.out
    check_lines_printable(run)
    assert run.err == ""


@pytest.mark.parametrize("name", names(), ids=lambda n: "c0" if n == C0_NAME else "c1-bidi")
def test_credential_file_path_with_control_characters(e2e, tmp_path, name):
    path = tmp_path / name
    images = make_images(tmp_path, ["image.png"])

    run = upload(images, csrf=f"@{path}", timeout=TIMEOUT)

    [line] = check_output(run, None, 2)
    assert line.startswith("读取csrf文件失败:  open ") and printable(str(path)) in line, run.out
    check_lines_printable(run)
    assert e2e.backend.requests == []


@pytest.mark.posix_only(reason="Windows gives no permission warning")
def test_permission_warning_names_the_file_on_one_line(e2e, tmp_path):
    path = tmp_path / C0_NAME
    path.write_bytes(TOKEN.encode() + b"\n")
    os.chmod(path, 0o644)
    images = make_images(tmp_path, ["image.png"])

    run = upload(images, token=f"@{path}", timeout=TIMEOUT)

    check_output(run, uploaded_line("image.png"), 0)
    [warning] = run.err.splitlines()
    assert run.err.endswith("\n") and printable(str(path)) in warning, run.err
    check_lines_printable(run)


# The host or user part of an address the server redirects to, in the line of the failure that
# follows (the name cannot be resolved).
REDIRECTS = {
    "C1-in-the-host": f"https://no\u0085where\u009b2J\u202e.{UNRESOLVABLE}/x",
    "C1-in-the-user": f"https://us\u0085er\u2028:pw@{UNRESOLVABLE}/x",
}


@pytest.mark.parametrize("location", REDIRECTS.values(), ids=REDIRECTS.keys())
def test_redirect_address_with_control_characters_in_a_failure_line(e2e, tmp_path, location):
    e2e.backend.script(redirect(302, location))
    images = make_images(tmp_path, ["first.png", "second.png"])

    run = upload(images, timeout=TIMEOUT)

    [line] = check_output(run, None, 1, secrets=(TOKEN, CSRF, ":pw@"))
    assert line.startswith('Post "https://') and UNRESOLVABLE in line, run.out
    check_lines_printable(run)
    assert len(e2e.backend.requests) == 1
