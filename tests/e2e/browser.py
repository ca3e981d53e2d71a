"""A real browser on a hostile page, inside tests/e2e/netns.sh.

`AttackerSite` serves attack_page.html from an address and name of its own (a public-looking
site, http://attacker.example:8080) and collects what the page reports: each attempt's outcome
arrives as a POST to the site itself (same origin, so nothing stops the page from telling).
`PermissiveServer` answers as the usual image servers do (every origin allowed, any body read as
JSON), to show that the page does get through where a server lets it. `Chromium` runs headless
Chromium on a page in a private profile and always kills it, with every process it started.
"""

from __future__ import annotations

import contextlib
import http.server
import json
import os
import shutil
import signal
import subprocess
import threading
import urllib.parse
from pathlib import Path
from typing import Optional

import harness

ATTACKER_NAME = "attacker.example"
ATTACKER_ADDRESS = "127.0.0.66"
ATTACKER_PORT = 8080
ATTACKER_ORIGIN = f"http://{ATTACKER_NAME}:{ATTACKER_PORT}"
PAGE = Path(__file__).resolve().parent / "attack_page.html"
PERMISSIVE_ADDRESS = "127.0.0.67"
REPORT_TIMEOUT = 120.0  # the whole page's run; the browser's start takes seconds under load


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args) -> None:  # the suite's output stays the tests' own
        pass

    def body(self) -> bytes:
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def answer(self, status: int, body: bytes = b"", headers: dict[str, str] | None = None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Background:
    """An HTTP server on a thread of its own, stopped on exit."""

    def __init__(self, address: tuple[str, int], handler):
        self._server = _Server(address, handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)


class AttackerSite(_Background):
    """The hostile site: the page, and the reports it sends back, case by case."""

    def __init__(self):
        self.reports: dict[str, dict] = {}
        self.finished = threading.Event()  # the page sent its last report
        site = self

        class Handler(_QuietHandler):
            def do_GET(self):
                if urllib.parse.urlsplit(self.path).path == "/":
                    self.answer(200, PAGE.read_bytes(), {"Content-Type": "text/html"})
                else:
                    self.answer(404)

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                case = urllib.parse.parse_qs(url.query).get("case", [""])[0]
                if url.path != "/report" or not case:
                    self.answer(404)
                    return
                site.reports[case] = json.loads(self.body() or b"{}")
                self.answer(204)
                if case == "done":
                    site.finished.set()

        super().__init__((ATTACKER_ADDRESS, ATTACKER_PORT), Handler)

    def __enter__(self):
        harness.Hosts().point(ATTACKER_NAME, ATTACKER_ADDRESS)
        return super().__enter__()

    @staticmethod
    def page_url(target: str, secret: Path) -> str:
        query = urllib.parse.urlencode({"target": target, "secret": str(secret)})
        return f"{ATTACKER_ORIGIN}/?{query}"

    def wait_for_reports(self, browser: "Chromium") -> dict[str, dict]:
        """Every case's outcome, once the page has sent its last one."""
        if not self.finished.wait(REPORT_TIMEOUT):
            raise AssertionError(f"the page did not finish in {REPORT_TIMEOUT} s; reports: "
                                 f"{self.reports}\nbrowser log:\n{browser.log()[-4000:]}")
        return {case: outcome for case, outcome in self.reports.items() if case != "done"}


class PermissiveServer(_Background):
    """An image server as the usual ones answer: every origin, any body taken as JSON. It
    records the paths it was asked for; it uploads nothing."""

    def __init__(self, port: int):
        self.asked: list[str] = []
        self.url = f"http://{PERMISSIVE_ADDRESS}:{port}"
        server = self
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
                "Access-Control-Allow-Methods": "POST, GET, OPTIONS"}

        class Handler(_QuietHandler):
            def do_OPTIONS(self):
                self.answer(204, headers=cors)

            def do_POST(self):
                body = self.body()
                try:
                    paths = json.loads(body).get("list", [])
                except (ValueError, AttributeError):
                    paths = ["<multipart or form>"] if body else []
                server.asked += paths
                reply = {"success": True, "result": [f"https://i0.hdslb.com/bfs/{len(p)}.png"
                                                     for p in paths]}
                self.answer(200, json.dumps(reply).encode(),
                            {**cors, "Content-Type": "application/json"})

        super().__init__((PERMISSIVE_ADDRESS, port), Handler)


class Chromium:
    """Headless Chromium on one page, in a private profile under `work`. Killed on exit, with
    every process it started (it runs in a process group of its own)."""

    def __init__(self, work: Path):
        self.work = work
        self.log_path = work / "chromium.log"
        self.process: Optional[subprocess.Popen] = None

    def open(self, url: str) -> "Chromium":
        binary = shutil.which("chromium")
        if binary is None:
            raise RuntimeError("chromium is not installed (Debian package chromium)")
        home = self.work / "home"
        home.mkdir(parents=True, exist_ok=True)
        # Root needs --no-sandbox. No network but loopback exists here: the browser's own
        # background traffic (updates, sync) is switched off rather than left to fail.
        argv = [binary, "--headless=new", "--no-sandbox", f"--user-data-dir={self.work}/profile",
                "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--enable-logging=stderr", "--v=0",
                url]
        environment = {**{k: v for k, v in os.environ.items()
                          if k not in harness.PROXY_VARIABLES}, "HOME": str(home)}
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, env=environment,
                                            start_new_session=True)
        return self

    def log(self) -> str:
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def __enter__(self) -> "Chromium":
        return self

    def __exit__(self, *exc) -> None:
        if self.process is None:
            return
        # Its helpers stay in its session even where one makes a process group of its own.
        for pid in [self.process.pid] + session_members(self.process.pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self.process.wait()


def session_members(session: int) -> list[int]:
    """The processes whose session is `session`."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                stat = Path(f"/proc/{entry}/stat").read_text()
                if int(stat[stat.rindex(")") + 2:].split()[3]) == session:
                    members.append(int(entry))
    return members
