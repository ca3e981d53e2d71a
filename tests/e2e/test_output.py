"""Standard output as callers hold it: a non-blocking pipe read late, an editor's Node.js
parent, and reply fields that would break the one-line-per-image rule."""

from __future__ import annotations

import json
import os
import select
import shlex
import subprocess
import time
from dataclasses import dataclass

import pytest

import harness
from backend import IMAGE_HOST_PREFIX, image_reply, json_reply
from checks import CSRF, TOKEN, check_output, make_images, upload, uploaded_line

RUN_TIMEOUT = 300.0


def clean_environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}


# --- a non-blocking pipe, read late ---


@dataclass
class LateReader:
    images: int
    address_bytes: int  # length of the part of each address before the file name


LATE_READERS = {
    # Each line fills a pipe slot of its own; writes below PIPE_BUF meet EAGAIN.
    "2-KiB-lines": LateReader(60, 2000),
    # Lines above PIPE_BUF: a write may also go through only in part.
    "6-KiB-lines": LateReader(30, 6000),
    # Many short lines, as an editor uploading a folder would see them.
    "short-lines": LateReader(3000, 0),
}


def pipe_is_full(writer: int) -> bool:
    return not select.select([], [writer], [], 0)[1]


@pytest.mark.slow  # the reader is late on purpose
@pytest.mark.parametrize("case_id", LATE_READERS)
def test_non_blocking_pipe_with_a_late_reader_gets_every_line(e2e, tmp_path, case_id):
    case = LATE_READERS[case_id]
    prefix = IMAGE_HOST_PREFIX + "x" * case.address_bytes + "/" if case.address_bytes else None
    if prefix:
        e2e.backend.default_reply = lambda request: image_reply(prefix + request.upload_file_name())
    names = [f"image-{i:04}.png" for i in range(case.images)]
    images = make_images(tmp_path, names)
    stderr_path = tmp_path / "stderr"
    piece = max(256, (case.address_bytes + 60) // 4)

    # The flag is set on the open pipe, which the program shares: its stdout is non-blocking.
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen(
                harness.program_command() + [f"token={TOKEN}", f"csrf={CSRF}"] +
                [str(p) for p in images], env=clean_environment(), stdin=subprocess.DEVNULL,
                stdout=writer, stderr=stderr)
        chunks = []
        try:
            # Late and slow: a piece of a quarter line is read only when the pipe is full, so
            # lines meet a full pipe (EAGAIN), or one with a little room (a short write).
            deadline = time.monotonic() + RUN_TIMEOUT
            while process.poll() is None:
                assert time.monotonic() < deadline, "the run did not end"
                if pipe_is_full(writer):
                    chunks.append(os.read(reader, piece))
                time.sleep(0.01)
            os.close(writer)
            writer = -1
            while chunk := os.read(reader, 65536):
                chunks.append(chunk)
            status = process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    finally:
        os.close(reader)
        if writer >= 0:
            os.close(writer)

    stdout = b"".join(chunks)
    run = harness.Run(status, stdout, stderr_path.read_bytes())
    if prefix:
        expected = "".join(prefix.replace("http:", "https:", 1) + name + "\n" for name in names)
    else:
        expected = "".join(uploaded_line(name) for name in names)
    lines = check_output(run, None, 0)
    assert len(lines) == case.images, f"{len(lines)} of {case.images} lines arrived"
    assert run.out == expected
    assert run.err == ""


# --- one image, one line ---

# Each field holds every kind of character that could start a new line or reach the terminal
# as a command: C0 (LF, CR, ESC), DEL and C1 (NEL, CSI).
CONTROLS = {
    "LF": ("\n", " "),
    "CR-LF": ("\r\n", "  "),
    "ESC": ("\x1b[2J", " [2J"),
    "DEL": ("\x7f", " "),
    "NEL": ("\x85", " "),
    "CSI": ("\x9b" + "31m", " 31m"),
    "NUL-and-TAB": ("\x00\t", "  "),
}
STORED = "http://i0.hdslb.com/bfs/new_dyn/a.png"
UNKNOWN = "发生未知错误，请查看最新仓库，错误信息："


@pytest.mark.parametrize("field", ["image_url", "message"])
@pytest.mark.parametrize("control_id", CONTROLS)
def test_reply_field_with_control_characters_stays_one_line(e2e, tmp_path, field, control_id):
    raw, printed = CONTROLS[control_id]
    text = STORED + raw + "http://i0.hdslb.com/bfs/new_dyn/b.png"
    shown = text.replace(raw, printed).replace("http:", "https:", 1)
    if field == "image_url":
        first, line, status = image_reply(text), shown + "\n", 0
    else:
        first = json_reply({"code": 0, "message": text, "data": {"image_url": ""}})
        line, status = UNKNOWN + text.replace(raw, printed) + "\n", 1
    e2e.backend.script(first)
    images = make_images(tmp_path, ["first.png", "second.png"])

    run = upload(images)

    # The second image's address stays the second line, where an editor looks for it.
    check_output(run, line + uploaded_line("second.png"), status)
    assert run.err == ""


# --- a Node.js parent, as an Electron editor runs a custom command ---

# child_process.exec through the shell, the image paths appended in double quotes; the result
# is what the editor gets: the exit code, the signal and the two streams.
NODE_PARENT = """
const { exec } = require("child_process");
const [command] = process.argv.slice(2);
exec(command, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
  const code = error ? error.code : 0;
  const signal = error ? error.signal : null;
  process.stdout.write(JSON.stringify({ code, signal, stdout, stderr }));
});
"""


@dataclass
class EditorCase:
    names: list[str]
    replies: list
    stdout: list[str]  # the lines; "uploaded" for a file's own address
    status: int


EDITOR_CASES = {
    "all-uploaded": EditorCase(["typora-icon.png", "typora icon2.png", "图片 一.png"], [],
                               ["uploaded"] * 3, 0),
    "one-rejected": EditorCase(
        ["a.png", "b.png"], [json_reply({"message": "请先登录"})],
        ["token过期了，请及时更新命令行中的token", "uploaded"], 1),
    "file-missing": EditorCase(["a.png", "MISSING"], [], ["uploaded", "打开文件失败:  open "], 1),
}


NODE = "/usr/bin/node"  # Debian's nodejs, which run.sh installs


@pytest.mark.parametrize("case_id", EDITOR_CASES)
def test_node_parent_reads_lines_and_status(e2e, tmp_path, case_id):
    case = EDITOR_CASES[case_id]
    e2e.backend.script(*case.replies)
    present = [n for n in case.names if n != "MISSING"]
    make_images(tmp_path, present)
    paths = [tmp_path / ("missing.png" if n == "MISSING" else n) for n in case.names]
    script = tmp_path / "editor.js"
    script.write_text(NODE_PARENT)
    command = " ".join([shlex.join(harness.program_command()), f"token={TOKEN}", f"csrf={CSRF}"]
                       + [f'"{p}"' for p in paths])

    parent = subprocess.run([NODE, str(script), command], env=clean_environment(),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)

    assert parent.returncode == 0, parent.stderr.decode("utf-8", "replace")
    result = json.loads(parent.stdout)
    run = harness.Run(result["code"], result["stdout"].encode(), result["stderr"].encode())
    assert result["signal"] is None, result
    lines = check_output(run, None, case.status)
    assert len(lines) == len(case.stdout), run.out
    for line, name, expected in zip(lines, case.names, case.stdout):
        if expected == "uploaded":
            assert line + "\n" == uploaded_line(name), run.out
        else:
            assert line.startswith(expected), run.out
    assert run.err == ""


# --- out of memory: a line and a status, never abort() ---

ADDRESS_SPACE = 512 << 20  # below what an endless image would grow to


def test_allocation_failure_ends_the_run_with_a_line_and_status_1(e2e, tmp_path):
    [first] = make_images(tmp_path, ["first.png"])
    command = ["prlimit", f"--as={ADDRESS_SPACE}", "--"] + harness.program_command() + [
        f"token={TOKEN}", f"csrf={CSRF}", str(first), "/dev/zero", str(first)]

    completed = subprocess.run(command, env=clean_environment(), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=RUN_TIMEOUT)

    run = harness.Run(completed.returncode, completed.stdout, completed.stderr)
    lines = check_output(run, None, 1)
    assert len(lines) == 2 and lines[0] + "\n" == uploaded_line("first.png"), run.out
    assert run.err == ""
    assert len(e2e.backend.requests) == 1
