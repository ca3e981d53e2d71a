"""Images that cannot be held in memory: past the 1 GiB limit, without end, growing while read,
or larger than the address space allowed. Each is one failure line for that image, the run
stops there with status 1, and nothing of that image is sent."""

from __future__ import annotations

import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

import harness
from checks import CSRF, TOKEN, check_output, make_images, marked, uploaded_line
from read_hold import ReadHold

GIB = 1 << 30
MIB = 1 << 20
LIMIT = "larger than 1 GiB, the limit for one image"
NO_MEMORY = r"allocate \d+ bytes: \S.*"  # the cause is the system's text


def failure_line(path: str, cause: str) -> str:
    """The line of an image that cannot be held, as a pattern; `cause` is a pattern too."""
    return re.escape(f"创建文件失败:  {path}: ") + cause


# --- the inputs: each makes its path and, for one that changes while read, a feeder that runs
# beside the program until it ends ---

Feeder = Callable[[subprocess.Popen], None]


def dev_zero(tmp_path: Path) -> tuple[str, Optional[Feeder]]:
    return "/dev/zero", None


def sparse_past_limit(tmp_path: Path) -> tuple[str, Optional[Feeder]]:
    """A file that says it holds 1 GiB and one byte (no blocks written): refused unread."""
    path = tmp_path / "sparse.png"
    with open(path, "wb") as file:
        file.truncate(GIB + 1)
    return str(path), None


def growing_file(tmp_path: Path) -> tuple[str, Optional[Feeder]]:
    """A regular file of 256 MiB when opened that has grown to 8 GiB by the program's first read
    (by extending it: the new part reads as zeros). The read waits for the growth."""
    path = tmp_path / "growing.png"
    with open(path, "wb") as file:
        file.truncate(256 * MIB)
    hold = ReadHold(path)  # before the program starts: its first read is held

    def feed(process: subprocess.Popen) -> None:
        reads = hold.serve(lambda: os.truncate(path, 8 * GIB), lambda: process.poll() is None)
        assert reads > 0, "the program never read the file"
    return str(path), feed


def endless_pipe(tmp_path: Path) -> tuple[str, Optional[Feeder]]:
    """A named pipe whose writer never stops: it reports no size, and its content never ends."""
    path = tmp_path / "endless.png"
    os.mkfifo(path)

    def feed(process: subprocess.Popen) -> None:
        deadline = time.monotonic() + 60
        while True:  # the write end opens once the program has opened the read end
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                assert process.poll() is None and time.monotonic() < deadline, "never opened"
                time.sleep(0.001)
        os.set_blocking(fd, True)
        piece = b"\x89PNG" * (256 << 10)
        try:
            for _ in range(8 * GIB // len(piece)):
                os.write(fd, piece)
        except BrokenPipeError:  # the program closed it
            pass
        finally:
            os.close(fd)
    return str(path), feed


@dataclass
class Case:
    make: Callable[[Path], tuple[str, Optional[Feeder]]]
    address_space: Optional[int]  # prlimit --as, bytes
    cause: str  # pattern, after "创建文件失败:  <path>: "


CASES = {
    "dev-zero-past-limit": Case(dev_zero, 3 * GIB, re.escape(LIMIT)),
    "dev-zero-512MiB-address-space": Case(dev_zero, 512 * MIB, NO_MEMORY),
    "sparse-file-past-limit": Case(sparse_past_limit, None, re.escape(LIMIT)),
    "growing-file-past-limit": Case(growing_file, 3 * GIB, re.escape(LIMIT)),
    "growing-file-512MiB-address-space": Case(growing_file, 512 * MIB, NO_MEMORY),
    "endless-pipe-512MiB-address-space": Case(endless_pipe, 512 * MIB, NO_MEMORY),
}


def run_with_feeder(args: list[str], address_space: Optional[int],
                    feeder: Optional[Feeder]) -> harness.Run:
    """Runs the program (under prlimit when `address_space` is given) while `feeder` changes
    its input; never waits longer than two minutes."""
    command = harness.program_command() + args
    if address_space is not None:
        command = ["prlimit", f"--as={address_space}", "--"] + command
    environment = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
    with subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        failures: list[BaseException] = []

        def feed() -> None:
            try:
                feeder(process)
            except BaseException as error:  # reported by the test, not lost in the thread
                failures.append(error)
        thread = threading.Thread(target=feed, daemon=True) if feeder else None
        if thread:
            thread.start()
        try:
            stdout, stderr = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if thread:
                thread.join(timeout=30)
        assert not failures, failures
        return harness.Run(process.returncode, stdout, stderr)


READS_1_GIB = pytest.mark.slow  # the program reads 1 GiB before it stops


@pytest.mark.parametrize("case_id", marked(CASES, {"dev-zero-past-limit": READS_1_GIB,
                                                   "growing-file-past-limit": READS_1_GIB}))
def test_image_that_cannot_be_held_stops_the_run(e2e, tmp_path, case_id):
    case = CASES[case_id]
    first, third = make_images(tmp_path, ["first.png", "third.png"])
    path, feeder = case.make(tmp_path)

    run = run_with_feeder([f"token={TOKEN}", f"csrf={CSRF}", str(first), path, str(third)],
                          case.address_space, feeder)

    lines = check_output(run, None, 1)
    assert len(lines) == 2, run.out
    assert lines[0] + "\n" == uploaded_line("first.png")
    assert re.fullmatch(failure_line(path, case.cause), lines[1]), run.out
    assert run.stderr == b""
    assert [r.upload_file_name() for r in e2e.backend.requests] == ["first.png"]
