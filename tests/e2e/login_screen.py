"""The sign-in's QR code as a user sees it: the program on a pseudo-terminal, the screen read back
with pyte, drawn as an image in the explicit colours of each cell (the default ones set to a
dark or a light theme's) and decoded with zbarimg."""

from __future__ import annotations

import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pseudo_terminal

try:
    import pyte
    from PIL import Image
    QR_TOOLS = shutil.which("zbarimg") is not None
except ImportError:  # run.sh installs them; a bare pytest run skips the cases that need them
    QR_TOOLS = False

# (default foreground, default background) of each theme.
THEMES = {"dark": ("d0d0d0", "1c1c1c"), "light": ("303030", "fafafa")}
# The named colours (SGR 30-37, 40-47) as such themes draw them: not what the program uses.
NAMED = {"black": "2e3436", "red": "cc0000", "green": "4e9a06", "brown": "c4a000",
         "blue": "3465a4", "magenta": "75507b", "cyan": "06989a", "white": "d3d7cf"}
CODE_BACKGROUND = "ffffff"  # colour 231 of the 256
CODE_LINE_START = b"\x1b[38;5;16;48;5;231m"  # black on white
CODE_LINE_END = b"\x1b[0m"
UPPER, LOWER, FULL = "\u2580", "\u2584", "\u2588"
CELL_WIDTH, CELL_HEIGHT = 4, 8  # pixels: a module is 4 x 4


@dataclass
class Screen:
    """The terminal's cells at one moment."""
    buffer: list  # rows of pyte characters
    columns: int

    @property
    def code_rows(self) -> list[int]:
        return [y for y, row in enumerate(self.buffer)
                if any(cell.bg == CODE_BACKGROUND for cell in row)]

    @property
    def code_lines(self) -> int:
        return len(self.code_rows)

    @property
    def code_columns(self) -> int:
        return max(sum(cell.bg == CODE_BACKGROUND for cell in self.buffer[y])
                   for y in self.code_rows)

    @property
    def address_lines(self) -> int:
        last = self.code_rows[-1]
        return sum(1 for row in self.buffer[last + 1:] if any(c.data.strip() for c in row))


def code_end(output: bytes, url: str, occurrence: int = 1) -> Optional[int]:
    """Where the code drawn under the `occurrence`-th showing of `url` ends (after the reset of
    its last line, which the program leaves open), or None while it is not all there."""
    at = -1
    for _ in range(occurrence):
        at = output.find(url.encode(), at + 1)
        if at < 0:
            return None
    at = output.find(b"\n", at) + 1
    first_end = output.find(CODE_LINE_END, at)
    if not at or first_end < 0 or not output.startswith(CODE_LINE_START, at):
        return None
    columns = len(output[at + len(CODE_LINE_START):first_end].decode("utf-8", "replace"))
    lines = (columns + 1) // 2  # two modules a line
    for line in range(lines):
        end = output.find(CODE_LINE_END, at)
        if not output.startswith(CODE_LINE_START, at) or end < 0:
            return None
        at = end + len(CODE_LINE_END)
        if line < lines - 1:  # a line feed, which the terminal may have made CR LF
            at = output.index(b"\n", at) + 1
    return at


@dataclass
class TerminalRun:
    status: int
    terminal: bytes  # everything written to the terminal (standard error)
    stdout: bytes
    columns: int
    rows: int
    resized: Optional[tuple[int, int, int]] = None  # bytes got before, new columns and rows

    @property
    def text(self) -> str:
        return f"status {self.status}\nterminal: {self.terminal!r}\nstdout: {self.stdout!r}"

    def replay(self, data: bytes) -> "pyte.Screen":
        screen = pyte.Screen(self.columns, self.rows)
        stream = pyte.ByteStream(screen)
        if self.resized is None or len(data) <= self.resized[0]:
            stream.feed(data)
            return screen
        before, columns, rows = self.resized
        stream.feed(data[:before])
        screen.resize(rows, columns)
        stream.feed(data[before:])
        return screen

    def waiting_screen(self, url: str, occurrence: int = 1) -> Screen:
        """The screen as it stands while the program waits for the phone: just after the
        code under the `occurrence`-th showing of `url` was drawn."""
        end = code_end(self.terminal, url, occurrence)
        assert end is not None, f"no whole code under {url}: {self.terminal!r}"
        screen = self.replay(self.terminal[:end])
        return Screen([[screen.buffer[y][x] for x in range(screen.columns)]
                       for y in range(screen.lines)], screen.columns)

    @property
    def final_screen_clean(self) -> bool:
        """After the last byte: default colours, cursor shown."""
        cursor = self.replay(self.terminal).cursor
        return (cursor.attrs.fg, cursor.attrs.bg) == ("default", "default") and not cursor.hidden


def line_shown(text: bytes) -> Callable[[bytes], bool]:
    """Whether the terminal has got a whole line holding `text`."""
    def shown(output: bytes) -> bool:
        at = output.find(text)
        return at >= 0 and output.find(b"\n", at) >= 0
    return shown


def run_on_terminal(args: list[str], columns: int, rows: int, timeout: float,
                    interrupt_after: Optional[bytes] = None,
                    resize: Optional[tuple[bytes, int, int]] = None,
                    interrupt_when: Optional[Callable[[bytes], bool]] = None) -> TerminalRun:
    """Runs the program with standard error on a fresh pseudo-terminal (TERM=xterm-256color)
    and standard output on a pipe. With `resize` (text, columns, rows), gives the terminal that
    size once it has got a whole line holding the text. With `interrupt_after`, sends SIGINT
    once the terminal has got a whole line holding those bytes; with `interrupt_when`, once that
    holds for all the terminal has got."""
    if interrupt_after is not None:
        interrupt_when = line_shown(interrupt_after)
    resized = None
    with pseudo_terminal.started(args, columns, rows, stdout_to_terminal=False) as terminal:
        if resize is not None:
            text, new_columns, new_rows = resize
            assert terminal.wait_for(line_shown(text), timeout), f"never shown: {terminal.output!r}"
            resized = (terminal.resize(new_columns, new_rows), new_columns, new_rows)
        if interrupt_when is not None:
            assert terminal.wait_for(interrupt_when, timeout), f"never shown: {terminal.output!r}"
            time.sleep(0.3)  # into the wait between two polls
            terminal.process.send_signal(signal.SIGINT)
        stdout, _ = terminal.process.communicate(timeout=timeout)
    return TerminalRun(terminal.process.returncode, terminal.output, stdout, columns, rows, resized)


def colour(value: str, default: str) -> tuple[int, int, int]:
    value = NAMED.get(value, value)
    if value == "default" or len(value) != 6:
        value = default
    return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))


def draw(screen: Screen, theme: str) -> "Image.Image":
    """The cells as a terminal of `theme` shows them; text other than the half blocks is left
    out (it only ever stands beside the code, not in it)."""
    default_fg, default_bg = THEMES[theme]
    image = Image.new("RGB", (screen.columns * CELL_WIDTH, len(screen.buffer) * CELL_HEIGHT))
    pixels = image.load()
    for y, row in enumerate(screen.buffer):
        for x, cell in enumerate(row):
            fg, bg = colour(cell.fg, default_fg), colour(cell.bg, default_bg)
            if cell.reverse:
                fg, bg = bg, fg
            upper = fg if cell.data in (UPPER, FULL) else bg
            lower = fg if cell.data in (LOWER, FULL) else bg
            for dy in range(CELL_HEIGHT):
                for dx in range(CELL_WIDTH):
                    pixels[x * CELL_WIDTH + dx, y * CELL_HEIGHT + dy] = (
                        upper if dy < CELL_HEIGHT // 2 else lower)
    return image


def decode_on_themes(screen: Screen, folder: Path) -> dict[str, str]:
    """What zbarimg reads from the screen drawn on each theme."""
    decoded = {}
    for theme in THEMES:
        path = folder / f"screen-{theme}.png"
        draw(screen, theme).save(path)
        result = subprocess.run(["zbarimg", "--raw", "-q", str(path)], capture_output=True,
                                timeout=30)
        decoded[theme] = result.stdout.decode("utf-8", "replace").rstrip("\n")
    return decoded
