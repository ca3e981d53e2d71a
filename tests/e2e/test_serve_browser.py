"""`bfs-upload serve` against web pages: a page from another site, in a real browser, gets
nothing uploaded and reads nothing back; a request for another host name (DNS rebinding) is
refused. The server's log names who was refused."""

from __future__ import annotations

import json
import subprocess

import pytest

from browser import (ATTACKER_ORIGIN, AttackerSite, Chromium, PermissiveServer)
from serve_fixture import HOST, PORT, ServeProcess, tiny_png

pytestmark = pytest.mark.posix_only(reason="Chromium and the namespace's hosts file")

# What the page tries (see attack_page.html), and the requests that reach a server from them:
# the JSON fetch sends only its preflight unless the server allows the origin.
CASES = ["no-cors text/plain", "cors text/plain", "json with preflight", "form text/plain",
         "form multipart"]
REQUESTS_SENT = len(CASES)


def secret_file(tmp_path):
    """A file the user would not give away, made an image so that only the server's rules on
    who may ask keep it from being uploaded."""
    path = tmp_path / "id_rsa"
    path.write_bytes(tiny_png())
    return path


def run_page(tmp_path, target: str) -> dict[str, dict]:
    secret = secret_file(tmp_path)
    with AttackerSite() as site, Chromium(tmp_path / "chromium") as browser:
        browser.open(AttackerSite.page_url(target, secret))
        reports = site.wait_for_reports(browser)
    assert sorted(reports) == sorted(CASES), reports
    return reports


def read_back(outcome: dict) -> str:
    """What the page could read of the server's reply: nothing, or its text."""
    return (outcome.get("read") or {}).get("text", "")


def test_the_page_reads_a_server_that_answers_every_origin(e2e, tmp_path):
    """The page is a real threat: from a server that allows every origin, as the usual image
    servers do, it reads the address of the file it asked for."""
    with PermissiveServer(PORT) as server:
        reports = run_page(tmp_path, server.url)
    for case in ("cors text/plain", "json with preflight"):
        assert json.loads(read_back(reports[case]))["success"] is True, reports
    secret = str(tmp_path / "id_rsa")
    assert server.asked.count(secret) == 4, server.asked  # the fetches and the text/plain form
    assert "<multipart or form>" in server.asked, server.asked


def test_a_page_of_another_site_gets_nothing(e2e, tmp_path):
    with ServeProcess(tmp_path / "serve") as serve:
        reports = run_page(tmp_path, f"http://{HOST}:{PORT}")
        for case, outcome in reports.items():
            assert read_back(outcome) == "", f"{case}: the page read {outcome}"
        assert e2e.backend.requests == [], "an upload went out"
        refusals = [line for line in serve.log().splitlines() if ATTACKER_ORIGIN in line]
        assert len(refusals) >= REQUESTS_SENT, serve.log()
        serve.check_alive()
    assert not serve.killed, "serve did not end on SIGTERM in time"


@pytest.mark.parametrize("how", ["Host header", "name resolved to loopback"])
def test_a_request_for_another_host_is_refused(e2e, tmp_path, how):
    """DNS rebinding: a public name that resolves to the loopback address, as a page's own name
    does once its owner has rebound it, reaches the server with that name in Host."""
    image = tmp_path / "image.png"
    image.write_bytes(tiny_png())
    host = f"evil.example:{PORT}"
    if how == "Host header":
        args = ["-H", f"Host: {host}", f"http://{HOST}:{PORT}/upload"]
    else:
        e2e.hosts.point("evil.example", HOST)
        args = [f"http://{host}/upload"]
    with ServeProcess(tmp_path / "serve") as serve:
        done = subprocess.run(["curl", "-sS", "--noproxy", "*", "-o", "-", "-w", "\n%{http_code}",
                               "-H", "Content-Type: text/plain", "--data-binary",
                               json.dumps({"list": [str(image)]})] + args,
                              capture_output=True, timeout=60)
        body, _, status = done.stdout.decode().rpartition("\n")
        assert status == "403", (done, serve.log())
        assert json.loads(body)["success"] is False, body
        assert e2e.backend.requests == []
        assert any("evil.example" in line for line in serve.log().splitlines()), serve.log()
        serve.check_alive()
    assert not serve.killed, "serve did not end on SIGTERM in time"
