"""`bfs-upload login`: the sign-in with a QR code against fake passport and API hosts (the real
names, the test CA). The fake service hands out codes, answers each poll from a script, sets
the session cookies on the confirming poll and answers the check of the new session; an upload
afterwards reads the files that the sign-in wrote."""

from __future__ import annotations

import os
import re
import stat
import time
from pathlib import Path
from typing import Optional

import pytest

import harness
from backend import Reply, Request, json_reply
from checks import check_output, make_images, uploaded_line
from login_screen import QR_TOOLS, decode_on_themes, run_on_terminal
from login_service import (BILI_JCT, GENERATE_PATH, LOGIN_SECRETS, NAV_PATH, POLL_PATH,
                           SCAN_PREFIX, SESSDATA, SHOWN_NAME, LoginService, poll_body,
                           session_cookies)

# Each run must end well within this; a stalled poll ends at the program's 10 s limit.
TIMEOUT = 40


def requests_to(e2e, path: str) -> list[Request]:
    return [r for r in e2e.backend.requests if r.target.split("?")[0] == path]


def login(folder: Optional[Path], env: Optional[dict] = None) -> harness.Run:
    args = ["login"] + ([str(folder)] if folder is not None else [])
    return harness.run_program(args, env, timeout=TIMEOUT)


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
    assert not folder.exists()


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
    assert e2e.backend.requests == [] and not folder.exists()


def test_bad_command_lines(e2e, tmp_path):
    run = harness.run_program(["login", str(tmp_path / "a"), str(tmp_path / "b")])
    check_output(run, "", 2)
    assert run.err.startswith("login takes one folder at most\nUsage of ")
    run = harness.run_program(["login", str(tmp_path / "a\nb")])
    check_output(run, "", 2)
    assert run.err == f"login: the folder's path holds a control character: {tmp_path}/a b\n"
    assert e2e.backend.requests == []


# --- on a terminal ---


@pytest.mark.skipif(not QR_TOOLS, reason="needs python3-pyte, python3-pil and zbar-tools")
@pytest.mark.parametrize("url_length,columns,rows", [(98, 80, 24), (200, 80, 60)],
                         ids=["login-address-80x24", "200-characters-80-columns"])
def test_the_code_scans_on_dark_and_light_themes(e2e, tmp_path, url_length, columns, rows):
    service = LoginService(polls=[0], url_length=url_length)
    e2e.backend.default_reply = service
    folder = tmp_path / "bfs-upload"

    run = run_on_terminal(["login", str(folder)], columns, rows, timeout=TIMEOUT)

    assert run.status == 0, run.text
    assert run.stdout.decode() == paste_line(folder)
    for secret in LOGIN_SECRETS:
        assert secret.encode() not in run.terminal
    [url] = service.codes
    assert len(url) == url_length
    # The screen as the user saw it while scanning: the code and the address under it.
    screen = run.screen_at(url)
    decoded = decode_on_themes(screen, tmp_path)
    assert decoded == {"dark": url, "light": url}
    assert screen.code_columns <= columns
    if rows == 24:
        assert screen.code_lines + screen.address_lines <= 24
    # Nothing of the colours is left: every line of the code resets them.
    assert run.terminal.count(b"\x1b[38;5;16;48;5;231m") == run.terminal.count(b"\x1b[0m")


def test_interrupt_leaves_the_terminal_clean_and_the_files_untouched(e2e, tmp_path):
    e2e.backend.default_reply = LoginService(polls=[86101])
    folder = tmp_path / "bfs-upload"
    files = old_files(folder)

    run = run_on_terminal(["login", str(folder)], 80, 40, timeout=TIMEOUT,
                          interrupt_after=SCAN_PREFIX.encode())

    assert run.status == -2, run.text  # ended by SIGINT, as without the program's handler
    assert run.terminal.endswith(b"\x1b[0m\x1b[?25h"), run.terminal[-80:]
    assert run.final_screen_clean
    check_untouched(folder, files)
