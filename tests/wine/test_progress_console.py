"""The progress line of the Windows build on a console: wine gives the program a console when
its standard error is a terminal, and draws what the program writes through the console API
onto that terminal. The screen must end with the address line alone."""

import re

from checks import uploaded_line
from test_progress import run_on_terminal, screen, slow_upload  # noqa: F401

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
