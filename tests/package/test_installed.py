"""The installed package: its program uploads, and `man` finds its manual page."""

import os
import shutil
import subprocess

from checks import check_output, make_images, upload, uploaded_line


def test_installed_program_uploads_an_image(e2e, tmp_path):
    assert shutil.which("bfs-upload") == "/usr/bin/bfs-upload"
    [image] = make_images(tmp_path, ["installed.png"])

    run = upload([image])

    check_output(run, uploaded_line("installed.png"), 0)
    assert [r.upload_file_name() for r in e2e.backend.requests] == ["installed.png"]


def man(*args: str) -> subprocess.CompletedProcess:
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANPAGER="cat", MANWIDTH="80")
    return subprocess.run(["man", *args], env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)


def test_man_shows_the_installed_page():
    where = man("-w", "bfs-upload")
    assert where.stdout == "/usr/share/man/man1/bfs-upload.1.gz\n", where

    page = man("bfs-upload")

    assert page.returncode == 0 and page.stderr == "", page
    lines = page.stdout.splitlines()
    text = " ".join(page.stdout.split())  # justified lines have extra blanks
    assert lines[0].split() == ["BFS-UPLOAD(1)", "User", "Commands", "BFS-UPLOAD(1)"], lines[0]
    assert "bfs-upload - upload images to Bilibili's image store and print their addresses" in text
    for heading in ("SYNOPSIS", "OUTPUT", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "SECURITY"):
        assert heading in lines, heading
    assert "token过期了，请及时更新命令行中的token" in text  # the Chinese lines survive
    # The footer names the version the installed program reports.
    version = subprocess.run(["bfs-upload", "--version"], capture_output=True, text=True,
                             timeout=60, check=True).stdout.splitlines()[0]
    assert lines[-1].split()[:2] == version.split(), (lines[-1], version)
