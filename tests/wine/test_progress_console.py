"""The progress line of the Windows build on a console: wine gives the program a console when
its standard error is a terminal, and draws what the program writes through the console API
onto that terminal. The screen must end with the address line alone."""

import re
import signal

import pyte

import harness
import pseudo_terminal
from checks import CSRF, TOKEN, make_images, uploaded_line
from test_progress import (IMAGE_SIZE, READ_RATE, run_on_terminal, screen,  # noqa: F401
                           slow_upload)

COLUMNS = 80
# The line as wine's console shows it; the console chooses its own control sequences.
DRAWN = re.compile(r"big\.png +[\d.]+ (?:B|KiB|MiB) / 20\.0 MiB +(\d+)% ")


def test_progress_line_on_a_console(slow_upload):
    address = uploaded_line("big.png")
    run = run_on_terminal(slow_upload("big.png"), True, True, COLUMNS)

    output = run.terminal.decode("utf-8")
    details = f"status {run.status}, {run.elapsed:.1f} s\nterminal: {output!r}"
    assert run.status == 0, details
    percents = [int(p) for p in DRAWN.findall(output)]
    assert len(percents) >= 3 and percents == sorted(percents) and percents[0] < 100, details
    assert screen(output, COLUMNS) == [address.rstrip("\n")], details


def test_no_progress_line_when_standard_error_is_a_pipe(slow_upload):
    run = run_on_terminal(slow_upload("big.png"), True, False, COLUMNS)

    details = f"status {run.status}\nterminal: {run.terminal!r}\nstderr: {run.stderr!r}"
    assert run.status == 0, details
    assert run.stderr == b"", details
    assert not DRAWN.search(run.terminal.decode("utf-8")), details
    assert screen(run.terminal.decode("utf-8"), COLUMNS) == [uploaded_line("big.png").rstrip()]


def test_ctrl_c_takes_the_line_away(e2e, tmp_path):
    """Wine gives the program a SIGINT as the console's Ctrl-C event: the line is taken away
    before the process ends, and the upload is not finished."""
    e2e.hosts.point(harness.API_HOST, harness.RAW_HTTP1_ADDRESS)
    e2e.raw_backend.body_read_rate = READ_RATE
    image, = make_images(tmp_path, ["big.png"], content=bytes(IMAGE_SIZE))

    def drawn(output: bytes) -> bool:
        return DRAWN.search(output.decode("utf-8", "replace")) is not None

    with pseudo_terminal.started([f"token={TOKEN}", f"csrf={CSRF}", str(image)],
                                 COLUMNS) as terminal:
        assert terminal.wait_for(drawn, 30), f"no progress line: {terminal.output!r}"
        terminal.process.send_signal(signal.SIGINT)
        terminal.process.wait(timeout=20)
        terminal.wait_for(lambda _: False, 10)  # until wine's console has closed the terminal
    shown = pyte.Screen(COLUMNS, 24)
    pyte.ByteStream(shown).feed(terminal.output)
    assert all(row.strip() == "" for row in shown.display), f"terminal: {terminal.output!r}"
    assert all(len(r.body) < IMAGE_SIZE for r in e2e.raw_backend.requests)
