"""`bfs-upload upload` without an image uploads the image on the desktop's clipboard: an X11
clipboard under Xvfb, read through xclip, and a Wayland one under a headless sway, read
through wl-paste. The image is put there by the desktop's own tools, as a program the user
copied from would offer it."""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterator

import pytest

import harness
from checks import CSRF, CSRF_FIELD, TOKEN, check_output

pytestmark = pytest.mark.posix_only(reason="the Windows clipboard is tested by tests/wine")

# A whole PNG (1x1, one red pixel), and bytes a program offers as JPEG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de"
    "0000000c4944415408d763f8cfc000000301010018dd8db00000000049454e44ae426082")
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(64) + b"\xff\xd9"
NO_IMAGE = "there is no image on the clipboard\n"
START_TIMEOUT = 10.0
CLIPBOARD_NAME = re.compile(r"clipboard-[^/\"]+\.(png|jpg)")


def login_folder(tmp_path: Path) -> dict[str, str]:
    """The environment of a user who has signed in: the login folder with both files."""
    folder = tmp_path / "config" / "bfs-upload"
    folder.mkdir(parents=True, mode=0o700)
    for name, value in (("sessdata", TOKEN), ("bili_jct", CSRF)):
        (folder / name).write_text(value + "\n")
        (folder / name).chmod(0o600)
    return {"XDG_CONFIG_HOME": str(tmp_path / "config")}


def wait_for(condition, what: str, process: subprocess.Popen | None = None) -> None:
    deadline = time.monotonic() + START_TIMEOUT
    while not condition():
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended with {process.returncode}: {what}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"not after {START_TIMEOUT} s: {what}")
        time.sleep(0.02)


def stop(process: subprocess.Popen) -> None:
    """Ends a process of a test (its own process group) and reaps it."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGCONT)
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def check_clipboard_upload(e2e, run: harness.Run, content: bytes, extension: str) -> None:
    """One image went up, with the login folder's credentials, named for the clipboard."""
    lines = check_output(run, None, 0)
    requests = e2e.backend.requests
    assert len(requests) == 1 and len(lines) == 1, run.out
    name = requests[0].upload_file_name()
    assert CLIPBOARD_NAME.fullmatch(name) and name.endswith(extension), name
    assert lines[0].endswith("/" + name), run.out
    assert requests[0].header_values("Cookie") == [f"SESSDATA={TOKEN}"]
    assert CSRF_FIELD in requests[0].body
    assert b"\r\n\r\n" + content + b"\r\n--" in requests[0].body


def check_nothing_sent(e2e, run: harness.Run, message: str) -> None:
    """One line that says why, status 1, and no request at all."""
    check_output(run, message, 1)
    assert e2e.backend.requests == []
    assert e2e.nginx_access_log() == ""


# --- X11 ---


class X11Session:
    """An X server of its own (Xvfb) and what its clipboard offers."""

    def __init__(self, display: str):
        self.display = display
        self.owners: list[subprocess.Popen] = []

    def offer(self, content: bytes, target: str, directory: Path) -> subprocess.Popen:
        """Puts `content` on the clipboard as `target`: xclip stays in the foreground as its
        owner, and answers for it until the next owner takes it."""
        source = directory / f"offered-{len(self.owners)}"
        source.write_bytes(content)
        owner = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-target", target, "-in",
             str(source)], env=self.env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.owners.append(owner)
        wait_for(lambda: target in self.targets(), f"the clipboard offers {target}", owner)
        return owner

    def targets(self) -> list[str]:
        listed = subprocess.run(["xclip", "-selection", "clipboard", "-target", "TARGETS",
                                 "-out"], env=self.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=START_TIMEOUT)
        return listed.stdout.decode(errors="replace").split()

    def env(self, **more: str) -> dict[str, str]:
        environment = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        environment.update(DISPLAY=self.display, **more)
        return environment


@pytest.fixture
def x11() -> Iterator[X11Session]:
    # Xvfb picks a free display number and writes it to the pipe once it accepts clients.
    # -noreset: by default it resets when its last client leaves, and drops every connection
    # then, one still being set up included; the clipboard's owner connecting while a probe
    # leaves was refused ("Can't open display") about once in 30 sessions.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-noreset"],
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    os.close(write_end)
    session = None
    try:
        with os.fdopen(read_end, "rb") as reader:
            number = reader.readline().strip().decode()
        if not number.isdigit():
            raise RuntimeError(f"Xvfb gave no display number (status {server.poll()})")
        session = X11Session(f":{number}")
        yield session
    finally:
        for owner in session.owners if session else []:
            stop(owner)
        stop(server)


@pytest.mark.parametrize("content, target, extension", [
    (PNG, "image/png", ".png"),
    (JPEG, "image/jpeg", ".jpg"),
], ids=["png", "jpeg"])
def test_x11_clipboard_image_is_uploaded(e2e, tmp_path, x11, content, target, extension):
    x11.offer(content, target, tmp_path)

    run = harness.run_program(["upload"], x11.env(**login_folder(tmp_path)))

    check_clipboard_upload(e2e, run, content, extension)


@pytest.mark.parametrize("case_id", ["text", "nothing"])
def test_x11_clipboard_without_an_image(e2e, tmp_path, x11, case_id):
    if case_id == "text":
        x11.offer("a copied line".encode(), "UTF8_STRING", tmp_path)

    run = harness.run_program(["upload"], x11.env(**login_folder(tmp_path)))

    check_nothing_sent(e2e, run, NO_IMAGE)


def test_missing_tool_names_its_package(e2e, tmp_path, x11):
    x11.offer(PNG, "image/png", tmp_path)
    no_programs = tmp_path / "bin"
    no_programs.mkdir()

    run = harness.run_program(["upload"], x11.env(PATH=str(no_programs),
                                                  **login_folder(tmp_path)))

    check_nothing_sent(e2e, run, "cannot read the clipboard: xclip is not installed "
                                 "(install the package xclip)\n")


def test_no_desktop_session(e2e, tmp_path):
    env = login_folder(tmp_path)
    env.update(DISPLAY="", WAYLAND_DISPLAY="")

    run = harness.run_program(["upload"], env)

    check_nothing_sent(e2e, run, "cannot read the clipboard: no desktop session (neither "
                                 "WAYLAND_DISPLAY nor DISPLAY is set)\n")


@pytest.mark.slow
def test_owner_that_never_answers_is_given_up_on(e2e, tmp_path, x11):
    owner = x11.offer(PNG, "image/png", tmp_path)
    os.killpg(owner.pid, signal.SIGSTOP)  # owns the clipboard, answers nobody

    run = harness.run_program(["upload"], x11.env(**login_folder(tmp_path)), timeout=30)

    check_nothing_sent(e2e, run, "cannot read the clipboard: xclip did not finish within 5 s\n")
    # Nothing left behind: the xclip that waited was killed and reaped.
    assert not [p for p in Path("/proc").iterdir() if p.name.isdigit() and
                _command(p).startswith(b"xclip\0-selection\0clipboard\0-target\0TARGETS")]


def _command(process: Path) -> bytes:
    with contextlib.suppress(OSError):
        return (process / "cmdline").read_bytes()
    return b""


# --- Wayland ---


class WaylandSession:
    """A headless sway and what its clipboard offers. sway will not run as root: it runs as
    the user nobody, in a runtime folder of its own."""

    def __init__(self, runtime_dir: str, display: str):
        self.runtime_dir, self.display = runtime_dir, display
        self.owners: list[subprocess.Popen] = []

    def offer(self, content: bytes, mime_type: str) -> None:
        owner = subprocess.Popen(["wl-copy", "--foreground", "--type", mime_type],
                                 env=self.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        owner.stdin.write(content)
        owner.stdin.close()
        self.owners.append(owner)
        wait_for(lambda: mime_type in self.types(), f"the clipboard offers {mime_type}", owner)

    def types(self) -> list[str]:
        listed = subprocess.run(["wl-paste", "--list-types"], env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=START_TIMEOUT)
        return listed.stdout.decode(errors="replace").split()

    def env(self, **more: str) -> dict[str, str]:
        environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        environment.update(XDG_RUNTIME_DIR=self.runtime_dir, WAYLAND_DISPLAY=self.display,
                           **more)
        return environment


@pytest.fixture
def wayland() -> Iterator[WaylandSession]:
    runtime_dir = tempfile.mkdtemp(prefix="bfs-wayland-")
    os.chown(runtime_dir, 65534, 65534)  # nobody, nogroup
    config = Path(runtime_dir) / "sway.config"
    config.write_text("")
    env = {"PATH": os.environ["PATH"], "HOME": runtime_dir, "XDG_RUNTIME_DIR": runtime_dir,
           "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
           "WLR_RENDERER": "pixman"}
    log = open(Path(runtime_dir) / "sway.log", "wb")
    compositor = subprocess.Popen(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "--config",
         str(config)], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        start_new_session=True)
    session = None
    try:
        sockets = lambda: [p.name for p in Path(runtime_dir).glob("wayland-*")  # noqa: E731
                           if not p.name.endswith(".lock")]
        wait_for(sockets, "sway listens", compositor)
        session = WaylandSession(runtime_dir, sockets()[0])
        yield session
    finally:
        for owner in session.owners if session else []:
            stop(owner)
        stop(compositor)
        log.close()
        shutil.rmtree(runtime_dir, ignore_errors=True)


@pytest.mark.parametrize("content, mime_type, extension", [
    (PNG, "image/png", ".png"),
    (JPEG, "image/jpeg", ".jpg"),
], ids=["png", "jpeg"])
def test_wayland_clipboard_image_is_uploaded(e2e, tmp_path, wayland, content, mime_type,
                                             extension):
    wayland.offer(content, mime_type)

    run = harness.run_program(["upload"], wayland.env(**login_folder(tmp_path)))

    check_clipboard_upload(e2e, run, content, extension)


@pytest.mark.parametrize("case_id", ["text", "nothing"])
def test_wayland_clipboard_without_an_image(e2e, tmp_path, wayland, case_id):
    if case_id == "text":
        wayland.offer("a copied line".encode(), "text/plain")

    run = harness.run_program(["upload"], wayland.env(**login_folder(tmp_path)))

    check_nothing_sent(e2e, run, NO_IMAGE)
