"""`bfs-upload login` on Windows: without a folder, both files go to %APPDATA%\\bfs-upload, and
the command to paste names the exe by its Windows path; an upload with that command sends the
values the sign-in got. A bili_jct that another program holds open cannot be replaced: the old
pair stays. Marked `login`: it needs an exe built with the QR library."""

import os
import re
import shlex
import signal
import subprocess
import time
from pathlib import Path

import pytest

import harness
from checks import check_output, make_images, uploaded_line
from login_service import BILI_JCT, LOGIN_SECRETS, SESSDATA, LoginService


def exe_knows_login() -> bool:
    usage = subprocess.run(harness.program_command() + ["-h"], capture_output=True, timeout=60)
    return b"bfs-upload login" in usage.stderr


pytestmark = [pytest.mark.login,
              pytest.mark.skipif(not exe_knows_login(), reason="the exe has no login command")]


def appdata_folder() -> Path:
    """Wine's %APPDATA% as a Linux path: C:\\users\\<user>\\AppData\\Roaming in the prefix."""
    return (Path(os.environ["WINEPREFIX"]) / "drive_c" / "users" / os.environ.get("USER", "root")
            / "AppData" / "Roaming")


def test_login_writes_to_appdata_and_names_the_exe(e2e, tmp_path):
    if not appdata_folder().is_dir():
        pytest.skip(f"no %APPDATA% folder at {appdata_folder()}")
    folder = appdata_folder() / "bfs-upload"
    e2e.backend.default_reply = LoginService(polls=[86101, 0])
    try:
        run = harness.run_program(["login"], timeout=60)

        check_output(run, None, 0, secrets=LOGIN_SECRETS)
        appdata = r"C:\\users\\[^\\\n]+\\AppData\\Roaming\\bfs-upload"
        exe = re.escape(Path(harness.program_command()[-1]).name)
        assert re.fullmatch(rf"[A-Z]:\\[^ \n]*\\{exe} token=@{appdata}\\sessdata "
                            rf"csrf=@{appdata}\\bili_jct\n", run.out), run.out
        assert (folder / "sessdata").read_bytes() == SESSDATA.encode() + b"\n"
        assert (folder / "bili_jct").read_bytes() == BILI_JCT.encode() + b"\n"
        assert "No QR code here (standard error is not a terminal)" in run.err

        [image] = make_images(tmp_path, ["shot.png"])
        upload = harness.run_program(run.out.split()[1:] + [str(image)])
        check_output(upload, uploaded_line("shot.png"), 0, secrets=LOGIN_SECRETS)
        [sent] = [r for r in e2e.backend.requests if r.target.startswith(harness.UPLOAD_PATH)]
        assert sent.header_values("Cookie") == [f"SESSDATA={SESSDATA}"]
        assert f'name="csrf"\r\n\r\n{BILI_JCT}\r\n'.encode() in sent.body
    finally:
        for name in ("sessdata", "bili_jct"):
            (folder / name).unlink(missing_ok=True)


def windows_path(path) -> str:
    """The same file as a Windows program is usually given it: wine's drive Z: is "/"."""
    return "Z:" + str(path).replace("/", "\\")


def held_open(path: Path) -> bool:
    """Whether a process has `path` open: wine's server opens the files Windows programs open."""
    for link in Path("/proc").glob("[0-9]*/fd/*"):
        try:
            if os.readlink(link) == str(path):
                return True
        except OSError:  # gone meanwhile
            continue
    return False


def test_a_bili_jct_held_open_keeps_the_old_pair(e2e, tmp_path):
    """Windows does not rename a file over one that a program holds open (access denied): the
    rename of bili_jct fails after sessdata's, and the old sessdata is put back."""
    folder = tmp_path / "bfs-upload"
    folder.mkdir()
    files = {"sessdata": b"old-sessdata\n", "bili_jct": b"old-bili-jct\n"}
    for name, content in files.items():
        (folder / name).write_bytes(content)
    e2e.backend.default_reply = LoginService(polls=[0])
    # cmd opens bili_jct as the input of a command that lasts a minute, and holds it meanwhile.
    runner = shlex.split(os.environ.get("E2E_RUNNER", ""))
    holder = subprocess.Popen(
        runner + ["cmd", "/c", f"ping -n 60 127.0.0.1 >NUL <{windows_path(folder / 'bili_jct')}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not held_open(folder / "bili_jct"):
            assert holder.poll() is None and time.monotonic() < deadline, holder.poll()
            time.sleep(0.1)

        run = harness.run_program(["login", windows_path(folder)], timeout=60)

        assert holder.poll() is None  # still held when the login ended
    finally:
        os.killpg(holder.pid, signal.SIGKILL)  # cmd and the ping it started
        holder.wait()

    check_output(run, "", 1, secrets=LOGIN_SECRETS)
    assert "signed in as " in run.err
    assert run.err.splitlines()[-1].startswith(
        f"login failed: rename {windows_path(folder)}\\bili_jct: "), run.err
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == files
