"""The progress line on a terminal: drawn on standard error while a large image goes up, gone
before the image's address line, so the screen ends as it would without it; gone too when a
signal ends the run. Never on a pipe, never with TERM=dumb, and standard output stays as it
is."""

from __future__ import annotations

import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import termios
import threading
import time
import unicodedata
from dataclasses import dataclass
from typing import Optional

import pyte
import pytest

import harness
from checks import CSRF, TOKEN, make_images, printable, uploaded_line

IMAGE_SIZE = 20 << 20
# The server reads the body at this rate: the upload takes some seconds (the kernel's socket
# buffers take the first megabytes at once).
READ_RATE = 5 << 20
TIMEOUT = 60

# One drawing of the line, from the carriage return that begins it to the erase that ends it.
SIZE = r"\d+(?:\.\d+)? (?:B|KiB|MiB)"
DRAW = re.compile(rf"\r(?:(?P<name>[^\r\x1b]+?)  )? *(?P<sent>{SIZE}) / (?P<total>{SIZE}) +"
                  rf"(?P<percent>\d+)%  +(?P<rate>{SIZE})/s\x1b\[K")
ERASE = "\r\x1b[K"
UNITS = {"B": 1, "KiB": 1 << 10, "MiB": 1 << 20}


@dataclass
class TerminalRun:
    status: int
    elapsed: float  # seconds from start to exit
    terminal: bytes  # everything written to the terminal, as the terminal got it
    stdout: Optional[bytes]  # when standard output was a pipe
    stderr: Optional[bytes]  # when standard error was a pipe


def run_on_terminal(args: list[str], stdout_to_terminal: bool, stderr_to_terminal: bool,
                    columns: int, term: str = "xterm-256color") -> TerminalRun:
    """Runs the program with the chosen streams on a fresh pseudo-terminal of `columns`."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
    env["TERM"] = term
    chunks: list[bytes] = []

    def read_terminal() -> None:
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # EIO: every writer has closed the terminal
                return
            if not chunk:
                return
            chunks.append(chunk)

    reader = threading.Thread(target=read_terminal, daemon=True)
    started = time.monotonic()
    try:
        process = subprocess.Popen(
            harness.program_command() + args, env=env, stdin=subprocess.DEVNULL,
            stdout=slave if stdout_to_terminal else subprocess.PIPE,
            stderr=slave if stderr_to_terminal else subprocess.PIPE, start_new_session=True)
    finally:
        os.close(slave)
    reader.start()
    try:
        stdout, stderr = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    finally:
        elapsed = time.monotonic() - started
        reader.join(timeout=10)
        os.close(master)
    return TerminalRun(process.returncode, elapsed, b"".join(chunks), stdout, stderr)


def char_columns(ch: str) -> int:
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def screen(output: str, columns: int) -> list[str]:
    """The lines a terminal of `columns` shows after `output`, a line that wrapped joined again.
    Knows text, CR, LF, "erase to the end of the line" and hiding or showing the cursor (as
    wine's console does around each write); anything else fails the test."""
    rows: list[list[str]] = [[]]
    wrapped = [False]  # whether the row goes on from the one before
    row = col = 0
    i = 0
    while i < len(output):
        ch = output[i]
        i += 1
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            if row == len(rows):
                rows.append([])
                wrapped.append(False)
        elif ch == "\x1b":
            match = re.compile(r"\[0?K|\[\?25[hl]").match(output, i)
            assert match, f"unexpected escape sequence {output[i - 1:i + 8]!r}"
            i = match.end()
            if match.group().endswith("K"):
                del rows[row][col:]
        else:
            assert ch >= " " and ch != "\x7f", f"unexpected control character {ch!r}"
            width = char_columns(ch)
            if col + width > columns:  # the terminal wraps
                row, col = row + 1, 0
                if row == len(rows):
                    rows.append([])
                    wrapped.append(True)
            cells = rows[row]
            cells.extend(" " * (col + width - len(cells)))
            cells[col] = ch
            if width == 2:
                cells[col + 1] = ""  # the right half of a wide character
            col += width
    lines: list[str] = []
    for cells, goes_on in zip(rows, wrapped):
        text = "".join(cells).rstrip(" ")
        if goes_on and lines:
            lines[-1] += text
        else:
            lines.append(text)
    while lines and not lines[-1]:
        lines.pop()
    return lines


def size_bytes(text: str) -> float:
    number, unit = text.split(" ")
    return float(number) * UNITS[unit]


def text_columns(text: str) -> int:
    return sum(char_columns(ch) for ch in text)


@pytest.fixture
def slow_upload(e2e, tmp_path):
    """A 20 MiB image and a server that reads it slowly; returns its base name and args."""
    def make(name: str) -> list[str]:
        e2e.hosts.point(harness.API_HOST, harness.RAW_HTTP1_ADDRESS)
        e2e.raw_backend.body_read_rate = READ_RATE
        image, = make_images(tmp_path, [name], content=bytes(IMAGE_SIZE))
        return [f"token={TOKEN}", f"csrf={CSRF}", str(image)]
    yield make
    assert len(e2e.raw_backend.requests) == 1
    assert len(e2e.raw_backend.requests[0].body) > IMAGE_SIZE


@pytest.mark.slow  # a paced upload
@pytest.mark.parametrize("name, columns, shown_name", [
    ("big.png", 80, "big.png"),
    # Wide characters take two columns each: the name is cut in the middle to fit.
    ("猫的照片很长很长很长很长的名字.png", 50, "猫的...png"),
    # A name cannot set the title, clear the screen, colour it or reorder the line.
    ("a\x1b]0;title\x07\x1b[2J\x1b[31m\nb\u202e.png", 80, "a ]0;title  [2J [31m b .png"),
], ids=["ascii-80-columns", "cjk-name-50-columns", "control-characters"])
@pytest.mark.parametrize("stdout_to_terminal", [True, False], ids=["stdout-tty", "stdout-pipe"])
def test_progress_line_while_the_body_goes_up(slow_upload, name, columns, shown_name,
                                               stdout_to_terminal):
    address = printable(uploaded_line(name).rstrip("\n")) + "\n"
    run = run_on_terminal(slow_upload(name), stdout_to_terminal, True, columns)

    output = run.terminal.decode("utf-8")
    details = f"status {run.status}, {run.elapsed:.1f} s\nterminal: {output!r}"
    assert run.status == 0, details
    draws = list(DRAW.finditer(output))
    # Drawn again and again in place, never more than ten times a second (plus the last).
    assert len(draws) >= 3, details
    assert len(draws) <= run.elapsed * 10 + 1, details
    sent = [size_bytes(d["sent"]) for d in draws]
    assert sent == sorted(sent) and sent[0] < IMAGE_SIZE, details
    assert any(int(d["percent"]) < 100 for d in draws), details
    for draw in draws:
        assert draw["name"] == shown_name and draw["total"] == "20.0 MiB", draw.group()
        assert text_columns(draw.group()[1:-3]) < columns, draw.group()
    # Everything on the terminal is the line's drawings, one erase, and the address line.
    rest = DRAW.sub("", output)
    if stdout_to_terminal:
        assert rest == ERASE + address.replace("\n", "\r\n"), details
        assert screen(output, columns) == [address.rstrip("\n")], details
    else:
        assert rest == ERASE, details
        assert screen(output, columns) == [], details
        assert run.stdout == address.encode(), details


@pytest.mark.slow  # a paced upload
@pytest.mark.parametrize("stderr_to_terminal, term", [(False, "xterm-256color"), (True, "dumb")],
                         ids=["stderr-pipe", "term-dumb"])
def test_no_progress_line_on_a_pipe_or_a_dumb_terminal(slow_upload, stderr_to_terminal, term):
    address = uploaded_line("big.png")
    run = run_on_terminal(slow_upload("big.png"), True, stderr_to_terminal, 80, term)

    details = f"status {run.status}\nterminal: {run.terminal!r}\nstderr: {run.stderr!r}"
    assert run.status == 0, details
    assert run.elapsed > 1, details  # long enough that a terminal would have shown the line
    assert run.terminal == address.replace("\n", "\r\n").encode(), details
    if not stderr_to_terminal:
        assert run.stderr == b"", details


# --- a signal that ends the run while the line is shown ---


def run_until_signalled(args: list[str], sig: signal.Signals, columns: int) -> tuple[int, bytes]:
    """Runs the program with both streams on a fresh pseudo-terminal, sends it `sig` once the
    progress line is drawn, and returns its exit status (negative: the signal that ended it)
    and everything the terminal got."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
    env["TERM"] = "xterm-256color"
    chunks: list[bytes] = []

    def read_terminal() -> None:
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # EIO: every writer has closed the terminal
                return
            if not chunk:
                return
            chunks.append(chunk)

    reader = threading.Thread(target=read_terminal, daemon=True)
    try:
        process = subprocess.Popen(harness.program_command() + args, env=env,
                                   stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                                   start_new_session=True)
    finally:
        os.close(slave)
    reader.start()
    try:
        deadline = time.monotonic() + 20  # the line shows after half a second
        while not DRAW.search(b"".join(chunks).decode("utf-8", "replace")):
            assert process.poll() is None, f"ended before the line was drawn: {chunks!r}"
            assert time.monotonic() < deadline, f"no progress line: {chunks!r}"
            time.sleep(0.05)
        process.send_signal(sig)
        status = process.wait(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        reader.join(timeout=10)
        os.close(master)
    return status, b"".join(chunks)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_signal_takes_the_line_away_and_ends_the_run_as_the_signal_does(e2e, tmp_path, sig):
    e2e.hosts.point(harness.API_HOST, harness.RAW_HTTP1_ADDRESS)
    e2e.raw_backend.body_read_rate = READ_RATE
    images = make_images(tmp_path, ["big.png", "second.png"], content=bytes(IMAGE_SIZE))
    columns = 80

    status, output = run_until_signalled(
        [f"token={TOKEN}", f"csrf={CSRF}"] + [str(p) for p in images], sig, columns)

    # The shell sees the signal, as it would without the program's handler.
    assert status == -sig, f"status {status}\nterminal: {output!r}"
    screen = pyte.Screen(columns, 24)
    pyte.ByteStream(screen).feed(output)
    details = f"terminal: {output!r}\nscreen: {screen.display!r}"
    assert DRAW.search(output.decode("utf-8")), details
    # Nothing is left on the screen, and the prompt that follows starts on a clean line.
    assert all(row.strip() == "" for row in screen.display), details
    assert (screen.cursor.x, screen.cursor.y) == (0, 0), details
