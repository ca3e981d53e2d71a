"""The program on a fresh pseudo-terminal, as a user's shell starts it: the terminal's size and
TERM set, no proxy variables and no NO_COLOR in its environment, and everything the terminal
gets read as it comes."""

from __future__ import annotations

import contextlib
import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading
import time
from typing import Callable, Iterator

import harness


class Terminal:
    """The running program and what its terminal has got so far."""

    def __init__(self, process: subprocess.Popen, master: int, started: float) -> None:
        self.process = process
        self.started = started  # time.monotonic() just before the program started
        self._master = master
        self._chunks: list[bytes] = []
        self._closed = False
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def output(self) -> bytes:
        with self._changed:
            return b"".join(self._chunks)

    def resize(self, columns: int, rows: int) -> int:
        """Gives the terminal a new size, as a window that the user drags; returns how many
        bytes the terminal had got before."""
        before = len(self.output)
        fcntl.ioctl(self._master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        return before

    def wait_for(self, shown: Callable[[bytes], bool], timeout: float) -> bool:
        """Waits until `shown` holds for all the terminal has got, every writer has closed the
        terminal or `timeout` seconds have passed; returns whether it holds."""
        with self._changed:
            self._changed.wait_for(lambda: self._closed or shown(b"".join(self._chunks)),
                                   timeout)
            return shown(b"".join(self._chunks))

    def _read(self) -> None:
        while True:
            try:
                chunk = os.read(self._master, 1 << 16)
            except OSError:  # EIO: every writer has closed the terminal
                chunk = b""
            with self._changed:
                if chunk:
                    self._chunks.append(chunk)
                else:
                    self._closed = True
                self._changed.notify_all()
            if not chunk:
                return


@contextlib.contextmanager
def started(args: list[str], columns: int, rows: int = 24, term: str = "xterm-256color",
            stdout_to_terminal: bool = True,
            stderr_to_terminal: bool = True) -> Iterator[Terminal]:
    """Starts the program with the chosen streams on a new terminal of `rows` x `columns` (the
    others on pipes, standard input empty). On leaving, a program still running is killed."""
    master, slave = pty.openpty()
    try:
        try:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            env = {k: v for k, v in os.environ.items()
                   if k not in harness.PROXY_VARIABLES and k != "NO_COLOR"}
            env["TERM"] = term
            start = time.monotonic()
            process = subprocess.Popen(
                harness.program_command() + args, env=env, stdin=subprocess.DEVNULL,
                stdout=slave if stdout_to_terminal else subprocess.PIPE,
                stderr=slave if stderr_to_terminal else subprocess.PIPE, start_new_session=True)
        finally:
            os.close(slave)
        terminal = Terminal(process, master, start)
        try:
            yield terminal
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
            terminal._reader.join(timeout=10)
    finally:
        os.close(master)
