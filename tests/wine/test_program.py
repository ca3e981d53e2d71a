"""The Windows program under wine, where no server is needed: the command line (the wide one,
split by the Windows rules), usage and options, files that cannot be read, and console output.
The uploads themselves are the end-to-end suite's cases, run under wine by run.sh."""

import re
import shlex
import subprocess
from pathlib import Path

import pytest

import harness
from checks import check_output, printable

TOKEN_USAGE = "请在命令尾部输入一个空格，再输入token=你的SESSDATA, 例如\n ...-macos token=xx csrf=xx \n"
CSRF_USAGE = "请在命令尾部输入一个空格，再输入csrf=你的bili_jct, 例如\n ...-macos token=xx csrf=xx \n"
OPEN_FAILED = "打开文件失败:  "
# After the token usage message, on standard error.
LOGIN_HINT = re.escape(
    'hint: "bfs-upload login" signs in with a QR code and writes both values to files\n')
COMMANDS = re.escape("""  bfs-upload token=SESSDATA csrf=BILI_JCT [image ...]
        upload each image and print its address, one line each
        (token=@FILE and csrf=@FILE read a value from the first line of FILE)
  bfs-upload login [DIR]
        sign in with a QR code that the Bilibili app scans, write DIR/sessdata and
        DIR/bili_jct, and print the upload command that reads them (DIR defaults to
        ~/.config/bfs-upload, on Windows %APPDATA%\\bfs-upload)
  bfs-upload upload [image ...]
        upload with the files that login wrote; without an image, the clipboard's
  bfs-upload serve [--port N] [--host ADDR] [--allow-origin ORIGIN]
                   [--secret-file FILE] [token=@FILE csrf=@FILE]
        answer the image-server requests of Markdown editors (Typora, Obsidian,
        VS Code) on http://127.0.0.1:36677 (the secret also from BFS_UPLOAD_SECRET)
""")
# Wine hands the program its full DOS path as the program name.
USAGE = (r"Usage of [A-Z]:\\[^\n]*\\" + re.escape(Path(harness.program_command()[-1]).name) +
         r":\n" + COMMANDS)


def literal(text: str) -> str:
    return re.escape(text)


# id: (arguments, standard output, standard error as a pattern, exit status)
COMMAND_LINES = {
    "no-arguments": ([], TOKEN_USAGE, LOGIN_HINT, 2),
    "token-only": (["token=t"], CSRF_USAGE, "", 2),
    "token-case-sensitive": (["Token=t", "csrf=c"], TOKEN_USAGE, LOGIN_HINT, 2),
    "csrf-case-sensitive": (["token=t", "CSRF=c"], CSRF_USAGE, "", 2),
    "lone-dash-is-positional": (["-", "token=t", "csrf=c"], TOKEN_USAGE, LOGIN_HINT, 2),
    "help": (["-h"], "", USAGE, 0),
    "help-long-with-value": (["--help=x", "token=t"], "", USAGE, 0),
    "undefined-option": (["-x", "token=t", "csrf=c"], "",
                         literal("flag provided but not defined: -x\n") + USAGE, 2),
    "undefined-long-option": (["--verbose=1"], "",
                              literal("flag provided but not defined: -verbose\n") + USAGE, 2),
    "three-dashes": (["---x"], "", literal("bad flag syntax: ---x\n") + USAGE, 2),
    "dash-equals": (["-=x"], "", literal("bad flag syntax: -=x\n") + USAGE, 2),
    "double-dash-dropped": (["--", "token=t", "csrf=c"], "", "", 0),
    "no-images": (["token=t", "csrf=c"], "", "", 0),
    "empty-tokens": (["token=", "csrf="], "", "", 0),
}


@pytest.mark.parametrize("case", COMMAND_LINES)
def test_command_line(case):
    args, stdout, stderr, status = COMMAND_LINES[case]

    run = harness.run_program(args)

    check_output(run, stdout, status, secrets=())
    assert re.fullmatch(stderr, run.err), run.err


# The lines of --version after the program's own: Schannel is Windows' TLS stack, with no
# version of its own and no Debian package; the others name the Debian version they were built
# from, with its revision.
def debian_built(name: str) -> str:
    return name + r" \S+ \(Debian \S+-\S+\)"


WINDOWS_LIBRARIES = [debian_built("libcurl"), "Schannel", debian_built("nghttp2"),
                     debian_built("zlib"), debian_built("libqrencode"),
                     debian_built("libmicrohttpd")]


@pytest.mark.parametrize("option", ["--version", "-version"])
def test_version_names_each_library(option):
    run = harness.run_program([option, "token=t"])

    lines = check_output(run, None, 0, secrets=())
    assert re.fullmatch(r"bfs-upload \d+\.\d+\.\d+", lines[0]), run.out
    assert len(lines) == len(WINDOWS_LIBRARIES) + 1, run.out
    for pattern, line in zip(WINDOWS_LIBRARIES, lines[1:]):
        assert re.fullmatch(pattern, line), run.out
    assert run.err == ""


def open_failure(path: str) -> re.Pattern:
    """The line for a path that cannot be opened: the path as given, printed by the rule for
    text from outside (a tab shows as a blank)."""
    return re.compile(literal(f"{OPEN_FAILED}open {printable(path)}: ") + r"([^\n]+)\n")


# Names that reach the program only through the wide command line (none of them fits an ANSI
# code page), and names that test how wine quotes arguments and the program splits them.
MISSING_NAMES = {
    "ascii": "missing.png",
    "chinese": "不存在的图片.png",
    "outside-the-basic-plane": "😀 𠀀.png",
    "blanks-and-tabs": "a  b\tc.png",
    "quotes-and-backslashes": 'say "hi" \\\\"x\\.png',
    "trailing-backslash": "dir\\",
    "leading-dash": "-x.png",
}


@pytest.mark.parametrize("name_id", MISSING_NAMES)
def test_missing_file_is_named_as_given(tmp_path, name_id):
    path = str(tmp_path / MISSING_NAMES[name_id])

    run = harness.run_program(["token=t", "csrf=c", path])

    check_output(run, None, 1, secrets=())
    assert open_failure(path).fullmatch(run.out), run.out
    assert run.err == ""


def test_empty_path_reads_as_a_missing_file(tmp_path):
    missing = harness.run_program(["token=t", "csrf=c", str(tmp_path / "missing.png")])
    empty = harness.run_program(["token=t", "csrf=c", ""])

    check_output(empty, None, 1, secrets=())
    reason = open_failure(str(tmp_path / "missing.png")).fullmatch(missing.out).group(1)
    assert empty.out == f"{OPEN_FAILED}open : {reason}\n"


def test_directory_fails_at_its_first_read(tmp_path):
    directory = tmp_path / "目录"
    directory.mkdir()

    run = harness.run_program(["token=t", "csrf=c", str(directory), str(tmp_path / "never")])

    check_output(run, None, 1, secrets=())
    assert re.fullmatch(literal(f"read {directory}: ") + r"[^\n]+\n", run.out), run.out


def test_console_shows_chinese_text():
    """On a terminal the program writes through the wide console API; wine's console turns
    that back into UTF-8 for the terminal (with CR LF line ends)."""
    name = "不存在的图片.png"
    command = shlex.join(harness.program_command() + ["token=t", "csrf=c", name])

    terminal = subprocess.run(["script", "-qec", command, "/dev/null"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    shown = terminal.stdout.decode("utf-8", "replace")
    assert f"{OPEN_FAILED}open {name}: " in shown, shown
    assert terminal.returncode == 1, shown
