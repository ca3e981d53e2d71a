"""The release binary on a system that has nothing of Debian: run through chroot in a root
directory that holds only the program, /etc/hosts, /etc/resolv.conf, the trusted roots where
Fedora keeps them, and the image to upload."""

import re
import shutil
from pathlib import Path

import pytest

import harness
from checks import check_failure_line, check_output, make_images, upload, uploaded_line

FEDORA_BUNDLE = "etc/pki/tls/certs/ca-bundle.crt"


@pytest.fixture
def bare_root(e2e, tmp_path, monkeypatch):
    """The root directory; the program is run in it through chroot."""
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    shutil.copy(harness.program_command()[-1], root / "bfs-upload")
    shutil.copy(e2e.hosts.path, root / "etc/hosts")
    # No name server answers inside the namespace: every name the test uses is in /etc/hosts.
    (root / "etc/resolv.conf").write_text("nameserver 127.0.0.53\n")
    bundle = root / FEDORA_BUNDLE
    bundle.parent.mkdir(parents=True)
    shutil.copy("/etc/ssl/certs/ca-certificates.crt", bundle)  # the namespace's: test CA too
    monkeypatch.setenv("E2E_RUNNER", f"chroot {root}")
    monkeypatch.setenv("E2E_BINARY", "/bfs-upload")
    for variable in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
        monkeypatch.delenv(variable, raising=False)
    return root


@pytest.mark.parametrize("own_place", [False, True], ids=["fedora-place", "SSL_CERT_FILE"])
def test_uploads_with_the_roots_found_at_run_time(e2e, bare_root, own_place):
    env = {}
    if own_place:  # the bundle moved where only the variable says
        (bare_root / "roots").mkdir()
        (bare_root / FEDORA_BUNDLE).rename(bare_root / "roots/mine.pem")
        env["SSL_CERT_FILE"] = "/roots/mine.pem"
    [image] = make_images(bare_root, ["chroot.png"])

    run = upload([Path("/") / image.name], env)

    check_output(run, uploaded_line("chroot.png"), 0)
    assert run.err == ""
    assert [r.upload_file_name() for r in e2e.backend.requests] == ["chroot.png"]
    assert " HTTP/2.0 " in e2e.nginx_access_log()


def test_without_any_roots_fails_with_a_certificate_error(e2e, bare_root):
    (bare_root / FEDORA_BUNDLE).unlink()
    [image] = make_images(bare_root, ["chroot.png"])

    run = upload([Path("/") / image.name])

    check_failure_line(run, "certificate")
    assert run.err == ""
    assert e2e.backend.requests == []


# The libraries inside the release binary, in the order --version names them.
RELEASE_LIBRARIES = ["libcurl", "OpenSSL", "nghttp2", "zlib", "c-ares", "libqrencode",
                     "libmicrohttpd"]


@pytest.mark.parametrize("option", ["--version", "-version"])
def test_version_names_each_library_with_its_debian_version(bare_root, option):
    run = harness.run_program([option])

    assert run.status == 0 and run.err == "", run
    lines = run.out.split("\n")
    assert re.fullmatch(r"bfs-upload \d+\.\d+\.\d+", lines[0]), run.out
    assert lines[-1] == "", run.out  # the last line ends with a line feed
    assert [line.split(" ")[0] for line in lines[1:-1]] == RELEASE_LIBRARIES, run.out
    for line in lines[1:-1]:
        # "libcurl 7.88.1 (Debian 7.88.1-10+deb12u12)": the Debian version, with its revision,
        # holds the version the library reports.
        match = re.fullmatch(r"(\S+) (\S+) \(Debian (\S+-\S+)\)", line)
        assert match and match[2] in match[3], line
