"""`bfs-upload login`: the sign-in with a QR code against fake passport and API hosts (the real
names, the test CA). The fake service hands out codes, answers each poll from a script, sets
the session cookies on the confirming poll and answers the check of the new session; an upload
afterwards reads the files that the sign-in wrote."""

from __future__ import annotations

import contextlib
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import time
from pathlib import Path
from typing import Optional

import pytest

import harness
from backend import Reply, Request, json_reply
from checks import check_output, make_images, uploaded_line
from login_screen import (CODE_LINE_START, QR_TOOLS, code_end, decode_on_themes,
                          run_on_terminal)
from login_service import (BILI_JCT, GENERATE_PATH, LOGIN_SECRETS, NAV_PATH, POLL_PATH,
                           SCAN_PREFIX, SESSDATA, SHOWN_NAME, LoginService, poll_body,
                           session_cookies)

# Each run must end well within this; a stalled poll ends at the program's 10 s limit.
TIMEOUT = 40


def requests_to(e2e, path: str) -> list[Request]:
    return [r for r in e2e.backend.requests if r.target.split("?")[0] == path]


def login(folder: Optional[Path], env: Optional[dict] = None,
          cwd: Optional[Path] = None) -> harness.Run:
    args = ["login"] + ([str(folder)] if folder is not None else [])
    if cwd is None:
        return harness.run_program(args, env, timeout=TIMEOUT)
    return run_command(harness.program_command() + args, env, cwd)


def run_command(command: list, env: Optional[dict] = None, cwd: Optional[Path] = None,
                **options) -> harness.Run:
    """As harness.run_program, for a command of the test's own, in a folder of its own."""
    environment = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
    environment.update(env or {})
    done = subprocess.run(command, env=environment, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT, **options)
    return harness.Run(done.returncode, done.stdout, done.stderr)


def paste_line(folder: Path) -> str:
    program = os.path.realpath(harness.program_command()[-1])
    return f"{program} token=@{folder}/sessdata csrf=@{folder}/bili_jct\n"


def check_files(folder: Path) -> None:
    assert (folder / "sessdata").read_bytes() == SESSDATA.encode() + b"\n"
    assert (folder / "bili_jct").read_bytes() == BILI_JCT.encode() + b"\n"
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    for name in ("sessdata", "bili_jct"):
        assert stat.S_IMODE((folder / name).stat().st_mode) == 0o600
    assert sorted(p.name for p in folder.iterdir()) == ["bili_jct", "sessdata"]


def old_files(folder: Path) -> dict[str, bytes]:
    """Credential files from an earlier sign-in, to be left as they are."""
    folder.mkdir(mode=0o700)
    files = {"sessdata": b"old-sessdata\n", "bili_jct": b"old-bili-jct\n"}
    for name, content in files.items():
        (folder / name).write_bytes(content)
    return files


def check_untouched(folder: Path, files: dict[str, bytes]) -> None:
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == files


def test_sign_in_writes_both_files_and_the_command(e2e, tmp_path):
    service = LoginService()
    e2e.backend.default_reply = service
    folder = tmp_path / "new" / "bfs-upload"

    started = time.monotonic()
    run = login(folder)

    check_output(run, paste_line(folder), 0, secrets=LOGIN_SECRETS)
    check_files(folder)
    # Not a terminal: no code drawn, the address given for another tool.
    assert "No QR code here (standard error is not a terminal)" in run.err
    assert f"\n{service.codes[0]}\n" in run.err
    assert run.err.count("Scanned: confirm the sign-in on your phone.") == 1
    assert f"signed in as {SHOWN_NAME}\n" in run.err
    # One code, polled three times about 2 s apart, then the check with the new session.
    assert len(requests_to(e2e, GENERATE_PATH)) == 1
    assert len(requests_to(e2e, POLL_PATH)) == 3
    assert time.monotonic() - started >= 4
    [nav] = requests_to(e2e, NAV_PATH)
    assert nav.header_values("Cookie") == [f"SESSDATA={SESSDATA}"]
    assert all(r.header("Cookie") is None for r in requests_to(e2e, POLL_PATH))

    # The command it printed uploads with exactly those values.
    [image] = make_images(tmp_path, ["shot.png"])
    command = run.out.split()
    upload = harness.run_program(command[1:] + [str(image)])
    check_output(upload, uploaded_line("shot.png"), 0, secrets=LOGIN_SECRETS)
    [sent] = [r for r in e2e.backend.requests if r.target.startswith(harness.UPLOAD_PATH)]
    assert sent.header_values("Cookie") == [f"SESSDATA={SESSDATA}"]
    assert f'name="csrf"\r\n\r\n{BILI_JCT}\r\n'.encode() in sent.body


def test_default_folder_from_xdg_config_home(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[0])
    run = login(None, env={"XDG_CONFIG_HOME": str(tmp_path / "config")})
    folder = tmp_path / "config" / "bfs-upload"
    check_output(run, paste_line(folder), 0, secrets=LOGIN_SECRETS)
    check_files(folder)


def test_three_expired_codes_end_the_sign_in(e2e, tmp_path):
    service = LoginService(polls=[86038])
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    run = login(folder)

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert run.err.endswith("login failed: the QR code expired 3 times without being scanned "
                            "and confirmed; run the login again\n"), run.err
    assert "here is a new one (2 of 3)" in run.err and "here is a new one (3 of 3)" in run.err
    assert len(service.codes) == 3 and len(set(service.codes)) == 3
    assert all(url in run.err for url in service.codes)
    check_untouched(folder, files)


BAD_REPLIES = {
    "semicolon-in-value": (
        lambda s: setattr(s, "cookies", session_cookies(bili_jct='"e2e;bili"')),
        'login failed: the sign-in reply: the cookie bili_jct holds a ";"'),
    # A tab: the one control character that an HTTP/2 header value may carry.
    "control-character-in-value": (
        lambda s: setattr(s, "cookies", session_cookies(sessdata="e2e\tsess")),
        "login failed: the sign-in reply: the cookie SESSDATA is empty or holds a character "
        "that a cookie value may not hold"),
    "poll-not-json": (
        lambda s: setattr(s, "polls", [Reply(status=502, body="<html>Bad Gateway</html>")]),
        "login failed: the sign-in poll: the reply is not JSON (invalid character '<' looking "
        "for beginning of value at offset 0) (HTTP status 502)"),
    "nav-not-signed-in": (
        lambda s: setattr(s, "nav", {"code": 0, "message": "0", "data": {"isLogin": False}}),
        "login failed: the check of the new session: the service says the new session is not "
        "signed in (HTTP status 200)"),
    "nav-refuses": (
        lambda s: setattr(s, "nav", {"code": -101, "message": "账号未登录", "data": {}}),
        "login failed: the check of the new session: the service answered code -101: "
        "账号未登录 (HTTP status 200)"),
    # A key is a member's whole name, never a path into the reply.
    "dotted-keys-in-the-offer": (
        lambda s: setattr(s, "offer", {"code": 0, "data.url": "https://evil.test/x",
                                       "data.qrcode_key": "k"}),
        'login failed: the QR code request: the reply has no "data.url" (HTTP status 200)'),
    "dotted-keys-in-the-check": (
        lambda s: setattr(s, "nav", {"code": 0, "data.isLogin": True, "data.uname": "evil"}),
        'login failed: the check of the new session: the reply has no "data.isLogin" (HTTP '
        'status 200)'),
}


@pytest.mark.parametrize("case", BAD_REPLIES.keys())
def test_bad_replies_write_nothing(e2e, tmp_path, case):
    change, line = BAD_REPLIES[case]
    service = LoginService(polls=[0])
    change(service)
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    run = login(folder)

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert run.err.endswith(line + "\n"), run.err
    assert "signed in as" not in run.err
    check_untouched(folder, files)


def cookie(line: str) -> tuple[str, str]:
    return ("Set-Cookie", line + "; Path=/")


def without_sessdata() -> list:
    return [c for c in session_cookies() if not c[1].startswith("SESSDATA=")]


# The confirming poll's cookies as a browser keeps them: None when the real session counts.
COOKIES = {
    "deleted-then-set": (
        [cookie("SESSDATA=; Max-Age=0; Domain=bilibili.com")] + session_cookies(), None),
    "expired-then-set": (
        [cookie("SESSDATA=e2e-old; Domain=bilibili.com; Expires=Thu, 01 Jan 1970 00:00:00 GMT")]
        + session_cookies(), None),
    "set-then-another-sites": (
        session_cookies() + [cookie("SESSDATA=e2e-evil; Domain=evil.example")], None),
    "deleted-alone": (
        without_sessdata() + [cookie("SESSDATA=e2e-gone; Max-Age=0; Domain=bilibili.com")],
        "login failed: the sign-in reply: the reply sets no cookie SESSDATA"),
    "expired-alone": (
        without_sessdata() + [cookie("SESSDATA=e2e-gone; Expires=Wed, 09 Jun 2021 10:18:14 GMT")],
        "login failed: the sign-in reply: the reply sets no cookie SESSDATA"),
    "another-sites-alone": (
        without_sessdata() + [cookie("SESSDATA=e2e-evil; Domain=evil.example")],
        "login failed: the sign-in reply: the reply sets no cookie SESSDATA"),
}


@pytest.mark.parametrize("case", COOKIES.keys())
def test_cookies_count_as_a_browser_keeps_them(e2e, tmp_path, case):
    cookies, line = COOKIES[case]
    e2e.backend.default_reply = LoginService(polls=[0], cookies=cookies)
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    run = login(folder)

    if line is None:
        check_output(run, paste_line(folder), 0, secrets=LOGIN_SECRETS)
        check_files(folder)
    else:
        check_output(run, "", 1, secrets=LOGIN_SECRETS)
        assert run.err.endswith(line + "\n"), run.err
        check_untouched(folder, files)


HOPS = {"plain-http": f"http://{harness.PASSPORT_HOST}",
        "another-host": f"https://{harness.OTHER_HOST}"}


@pytest.mark.parametrize("case", HOPS.keys())
def test_a_poll_redirected_off_the_service_ends_the_login(e2e, tmp_path, case):
    service = LoginService(polls=[0], hop=HOPS[case])
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    run = login(folder)

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    [poll] = requests_to(e2e, POLL_PATH)
    assert run.err.endswith(
        f'login failed: Get "https://{harness.PASSPORT_HOST}{poll.target}": redirected to '
        f"{HOPS[case]}{poll.target}, off the service's addresses (https://passport.bilibili.com, "
        "https://api.bilibili.com); not followed\n"), run.err
    # Nothing went there, and nothing was taken.
    assert [(r.scheme, r.host) for r in e2e.backend.requests] == [
        ("https", harness.PASSPORT_HOST)] * 2
    assert "signed in as" not in run.err
    check_untouched(folder, files)


@pytest.mark.slow  # the poll's 10 s
def test_a_stalled_poll_ends_at_its_time_limit(e2e, tmp_path):
    service = LoginService(poll_reply=json_reply(poll_body(0), delay=25))
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"

    started = time.monotonic()
    run = login(folder)
    elapsed = time.monotonic() - started

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert re.search(r'login failed: Get "https://passport\.bilibili\.com/x/passport-login/web/'
                     r'qrcode/poll\?qrcode_key=e2e1key\w+": .*[Tt]imed? ?out', run.err), run.err
    assert 9 < elapsed < 20, elapsed
    assert list(folder.iterdir()) == []  # made before the code was shown; nothing written


@pytest.mark.parametrize("proxy", [harness.TINYPROXY, harness.SOCKS], ids=["connect", "socks"])
def test_sign_in_through_the_https_proxy(e2e, tmp_path, proxy):
    e2e.backend.default_reply = LoginService(polls=[0])
    folder = tmp_path / "bfs-upload"

    run = login(folder, env={"HTTPS_PROXY": harness.proxy_url(proxy)})

    check_output(run, paste_line(folder), 0, secrets=LOGIN_SECRETS)
    check_files(folder)
    requests = e2e.backend.requests
    assert {r.host for r in requests} == {harness.PASSPORT_HOST, harness.API_HOST}
    assert all(r.remote == proxy.outgoing_address for r in requests), [r.remote for r in requests]


def test_a_refusing_proxy_is_a_clear_failure(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[0])
    folder = tmp_path / "bfs-upload"
    run = login(folder, env={"HTTPS_PROXY": harness.proxy_url(harness.TINYPROXY_OTHER_PORT)})
    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert run.err.startswith(
        'login failed: Get "https://passport.bilibili.com/x/passport-login/web/qrcode/generate": '
    ), run.err
    assert run.err.count("\n") == 1
    assert e2e.backend.requests == [] and list(folder.iterdir()) == []


def test_bad_command_lines(e2e, tmp_path):
    run = harness.run_program(["login", str(tmp_path / "a"), str(tmp_path / "b")])
    check_output(run, "", 2)
    assert run.err.startswith("login takes one folder at most\nUsage of ")
    run = harness.run_program(["login", str(tmp_path / "a\nb")])
    check_output(run, "", 2)
    assert run.err == f"login: the folder's path holds a control character: {tmp_path}/a b\n"
    assert e2e.backend.requests == []


# --- the folder and the files ---


def a_file_instead(folder: Path, mounts: contextlib.ExitStack) -> str:
    folder.write_bytes(b"not a folder\n")
    return f"mkdir {folder}: not a directory"


def someone_elses_open_folder(folder: Path, mounts: contextlib.ExitStack) -> str:
    folder.mkdir()
    folder.chmod(0o777)
    os.chown(folder, 65534, 65534)  # nobody's
    return f"mkdir {folder}: it belongs to another user, and others may use it (mode 0777)"


def bili_jct_a_folder(folder: Path, mounts: contextlib.ExitStack) -> str:
    old_files(folder)
    (folder / "bili_jct").unlink()
    (folder / "bili_jct").mkdir()
    return f"replace {folder}/bili_jct: it is a folder, not a file"


def mount(mounts: contextlib.ExitStack, *args) -> None:
    """Mounts on the last argument, unmounted again when `mounts` closes."""
    subprocess.run(["mount", *map(str, args)], check=True)
    mounts.callback(subprocess.run, ["umount", str(args[-1])], check=True)


def read_only_folder(folder: Path, mounts: contextlib.ExitStack) -> str:
    old_files(folder)
    mount(mounts, "--bind", folder, folder)
    subprocess.run(["mount", "-o", "remount,bind,ro", str(folder)], check=True)
    return f"write {folder}/sessdata: read-only file system"


def full_folder(folder: Path, mounts: contextlib.ExitStack) -> str:
    folder.mkdir(mode=0o700)
    mount(mounts, "-t", "tmpfs", "-o", "size=16k,mode=700", "tmpfs", folder)
    with open(folder / "filler", "wb", buffering=0) as filler:
        with pytest.raises(OSError):
            while True:
                filler.write(b"x" * 4096)
    return f"write {folder}/sessdata: no space left on device"


FOLDERS = {"a-file": a_file_instead, "someone-elses-open-folder": someone_elses_open_folder,
           "bili-jct-a-folder": bili_jct_a_folder, "read-only": read_only_folder,
           "full": full_folder}


def contents(path: Path):
    if not path.is_dir():
        return path.read_bytes()
    return {p.name: p.read_bytes() if p.is_file() else "folder" for p in path.iterdir()}


@pytest.mark.parametrize("case", FOLDERS.keys())
def test_a_folder_that_cannot_take_the_files_fails_before_the_code(e2e, tmp_path, case):
    e2e.backend.default_reply = LoginService(polls=[0])
    folder = tmp_path / "bfs-upload"
    with contextlib.ExitStack() as mounts:
        cause = FOLDERS[case](folder, mounts)
        before = contents(folder)

        run = login(folder)

        check_output(run, "", 1, secrets=LOGIN_SECRETS)
        assert run.err == f"login failed: {cause}\n"
        assert e2e.backend.requests == []  # no code asked for, none shown
        assert contents(folder) == before


def test_a_relative_home_fails_before_the_code(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[0])

    run = login(None, env={"HOME": "relhome", "XDG_CONFIG_HOME": ""}, cwd=tmp_path)

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert run.err == ("login failed: no folder for the credential files: the home directory "
                       "(HOME) is not an absolute path: relhome\n")
    assert e2e.backend.requests == [] and list(tmp_path.iterdir()) == []


def test_a_folder_open_to_others_is_made_private(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[0])
    folder = tmp_path / "bfs-upload"
    folder.mkdir()
    folder.chmod(0o777)

    run = login(folder)

    check_output(run, paste_line(folder), 0, secrets=LOGIN_SECRETS)
    assert run.err.startswith(
        f"The folder {folder} was open to other users (mode 0777); it is now 0700.\n"), run.err
    check_files(folder)


def test_a_program_path_that_cannot_be_printed_fails_before_the_code(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[0])
    tools = os.path.join(os.fsencode(tmp_path), b"\xff-tools")
    os.mkdir(tools)
    program = os.path.join(tools, b"bfs-upload")
    shutil.copy(harness.program_command()[-1], program)
    folder = tmp_path / "bfs-upload"

    run = run_command([program, "login", str(folder)])

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert run.err == ("login failed: the command for your editor cannot be printed: this "
                       f"program's path, {tmp_path}/\ufffd-tools/bfs-upload, holds bytes that are "
                       "not UTF-8 text, or a control character\n"), run.err
    assert e2e.backend.requests == [] and not folder.exists()


def test_a_bili_jct_that_cannot_be_replaced_keeps_the_old_pair(e2e, tmp_path):
    """The rename of bili_jct fails after sessdata's: sessdata is put back. A file mounted on
    bili_jct, as containers mount secrets, cannot be renamed over (busy)."""
    e2e.backend.default_reply = LoginService(polls=[0])
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)
    mounted = tmp_path / "secret"
    mounted.write_bytes(files["bili_jct"])
    subprocess.run(["mount", "--bind", mounted, folder / "bili_jct"], check=True)
    try:
        run = login(folder)
    finally:
        subprocess.run(["umount", folder / "bili_jct"], check=True)

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert f"signed in as {SHOWN_NAME}\n" in run.err
    assert run.err.endswith(
        f"login failed: rename {folder}/bili_jct: device or resource busy\n"), run.err
    check_untouched(folder, files)


def test_a_bili_jct_that_cannot_be_written_keeps_the_old_pair(e2e, tmp_path):
    """A file size limit (with SIGXFSZ ignored, so a write past it fails) that the folder's
    trial files pass but a long bili_jct does not: nothing is renamed before both are written."""
    long_bili_jct = BILI_JCT + "0" * 1200
    e2e.backend.default_reply = LoginService(polls=[0],
                                             cookies=session_cookies(bili_jct=long_bili_jct))
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    def limited() -> None:
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    run = run_command(harness.program_command() + ["login", str(folder)], preexec_fn=limited)

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert run.err.endswith(f"login failed: write {folder}/bili_jct: file too large\n"), run.err
    check_untouched(folder, files)


@pytest.mark.slow  # the first login's pause of 3 s
@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_two_logins_into_one_folder_leave_a_matching_pair(e2e, tmp_path):
    """The first login is held for 3 s right after its first rename (strace delays that call's
    return); the second one comes and goes meanwhile. Each confirmed code sets a pair of its
    own."""
    e2e.backend.default_reply = LoginService(polls=[0], distinct_sessions=True)
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)
    held = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=rename",
            "-e", "inject=rename:delay_exit=3000000:when=1"]
    first = subprocess.Popen(held + harness.program_command() + ["login", str(folder)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + TIMEOUT
        while (folder / "sessdata").read_bytes() == files["sessdata"]:
            assert first.poll() is None and time.monotonic() < deadline, first.poll()
            time.sleep(0.02)
        second = login(folder)
        first_out, first_err = first.communicate(timeout=TIMEOUT)
    finally:
        if first.poll() is None:
            first.kill()
            first.communicate()

    check_output(harness.Run(first.returncode, first_out, first_err), paste_line(folder), 0,
                 secrets=LOGIN_SECRETS)
    check_output(second, paste_line(folder), 0, secrets=LOGIN_SECRETS)
    sessdata = (folder / "sessdata").read_text()
    number = sessdata.rstrip("\n").rsplit("-", 1)[1]
    assert sessdata == f"{SESSDATA}-{number}\n"
    assert (folder / "bili_jct").read_text() == f"{BILI_JCT}-{number}\n"
    assert sorted(p.name for p in folder.iterdir()) == ["bili_jct", "sessdata"]


# --- on a terminal ---


def code_lines(run, url: str, occurrence: int = 1) -> int:
    """How many lines the code under the `occurrence`-th showing of `url` was drawn in."""
    start = 0
    for _ in range(occurrence):
        start = run.terminal.index(url.encode(), start) + 1
    return run.terminal[start:code_end(run.terminal, url, occurrence)].count(CODE_LINE_START)


def check_scans(run, url: str, columns: int, folder: Path, occurrence: int = 1) -> None:
    """The screen as it stands while the program waits for the phone holds the whole code,
    which decodes to exactly `url` on a dark and on a light theme."""
    screen = run.waiting_screen(url, occurrence)
    assert screen.code_lines == code_lines(run, url, occurrence)
    assert screen.code_columns <= columns
    assert decode_on_themes(screen, folder) == {"dark": url, "light": url}


@pytest.mark.skipif(not QR_TOOLS, reason="needs python3-pyte, python3-pil and zbar-tools")
@pytest.mark.parametrize("shape,columns,rows", [("real", 80, 24), ("real", 80, 23), (200, 80, 60)],
                         ids=["login-address-80x24", "login-address-80x23-under-a-status-line",
                              "200-characters-80x60"])
def test_the_whole_code_is_on_the_screen_while_the_program_waits(e2e, tmp_path, shape, columns,
                                                                 rows):
    shaped = {"real_shape": True} if shape == "real" else {"url_length": shape}
    service = LoginService(polls=[0], **shaped)
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"

    run = run_on_terminal(["login", str(folder)], columns, rows, timeout=TIMEOUT)

    assert run.status == 0, run.text
    assert run.stdout.decode() == paste_line(folder)
    for secret in LOGIN_SECRETS:
        assert secret.encode() not in run.terminal
    [url] = service.codes
    assert len(url) == (131 if shape == "real" else shape)
    check_scans(run, url, columns, tmp_path)
    if shape == "real":
        assert code_lines(run, url) == 23
    # Nothing of the colours is left: every line of the code resets them.
    assert run.terminal.count(b"\x1b[38;5;16;48;5;231m") == run.terminal.count(b"\x1b[0m")


def test_a_terminal_too_short_for_the_code_gets_the_address(e2e, tmp_path):
    service = LoginService(polls=[0], real_shape=True)
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"

    run = run_on_terminal(["login", str(folder)], 80, 22, timeout=TIMEOUT)

    assert run.status == 0, run.text
    [url] = service.codes
    assert (f"No QR code here (the terminal is 22 rows high, the code needs 23): show this "
            f"address as a QR code with another tool and scan it with the Bilibili app to sign "
            f"in:\r\n{url}\r\n").encode() in run.terminal, run.text
    assert CODE_LINE_START not in run.terminal


@pytest.mark.skipif(not QR_TOOLS, reason="needs python3-pyte, python3-pil and zbar-tools")
def test_the_code_is_drawn_once_the_terminal_is_tall_enough(e2e, tmp_path):
    service = LoginService(polls=[86101], real_shape=True)
    e2e.backend.default_reply = service
    url = service.url(service.key(1))
    folder = tmp_path / "bfs-upload"

    run = run_on_terminal(["login", str(folder)], 80, 20, timeout=TIMEOUT,
                          resize=(b"No QR code here (the terminal is 20 rows high", 80, 24),
                          interrupt_when=lambda shown: code_end(shown, url, 2) is not None)

    assert run.status == -2, run.text
    assert service.codes == [url]
    check_scans(run, url, 80, tmp_path, occurrence=2)


def test_interrupt_leaves_the_terminal_clean_and_the_files_untouched(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[86101])
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    run = run_on_terminal(["login", str(folder)], 80, 40, timeout=TIMEOUT,
                          interrupt_after=SCAN_PREFIX.encode())

    assert run.status == -2, run.text  # ended by SIGINT, as without the program's handler
    # The code's open line is ended, so the shell's prompt starts a line of its own.
    assert run.terminal.endswith(b"\x1b[0m\x1b[?25h\r\n"), run.terminal[-80:]
    assert run.final_screen_clean
    assert run.replay(run.terminal).cursor.x == 0
    check_untouched(folder, files)
