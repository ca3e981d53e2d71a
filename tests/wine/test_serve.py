"""`bfs-upload serve` on Windows: started with credential files named the Windows way, it answers
the editors' JSON list of paths and a multipart form with the image's bytes, and it ends, with
every process of wine's that it started and its port, on Ctrl-C."""

from __future__ import annotations

import http.client
import os
import signal
import subprocess
import time
from pathlib import Path

import harness
from backend import IMAGE_HOST_PREFIX
from checks import SECRETS, check_credentials_sent, make_images
from serve_fixture import ServeProcess, listening, multipart, write_credentials

PORT = 36681  # not the default: --port is read on Windows too
START_TIMEOUT = 120.0
STOP_TIMEOUT = 30.0
PNG = b"\x89PNG\r\n\x1a\n" + bytes(64)


def windows_path(path) -> str:
    """The same file as a Windows program is usually given it: wine's drive Z: is "/"."""
    return "Z:" + str(path).replace("/", "\\")


def address(name: str) -> str:
    return IMAGE_HOST_PREFIX.replace("http:", "https:", 1) + name


def group_members(pgid: int) -> list[str]:
    """The processes still in the process group `pgid`, as "pid name"."""
    members = []
    for stat_path in Path("/proc").glob("[0-9]*/stat"):
        try:
            stat = stat_path.read_text()
        except OSError:  # gone meanwhile
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == pgid and fields[0] != "Z":
            members.append(f"{stat_path.parent.name} {stat[stat.index('(') + 1:stat.rindex(')')]}")
    return members


class WineServer(ServeProcess):
    """The exe's server in a process group of its own (wine and whatever it starts), ready once
    /heartbeat answers; stopped with Ctrl-C, and whatever is left of the group killed.

    SIGINT reaches the program as the console's Ctrl-C, the event a Windows user sends, so the
    program's own stop runs. SIGTERM would not: wine ends the process on it as TerminateProcess
    does (status -15), and wine 8's server then now and then keeps the listening socket until
    it exits itself (3 in 7 runs under load; 0 in 14 with SIGINT)."""

    def start(self, write: bool = True) -> "WineServer":
        # wine's services, which last as long as the namespace, start with the namespace's first
        # wine program: not in this group, which is the server's alone.
        runner = harness.program_command()[:-1]
        subprocess.run(runner + ["cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=START_TIMEOUT)
        write_credentials(self.credentials)
        self.args = ["--port", str(self.port),
                     f"token=@{windows_path(self.credentials / 'sessdata')}",
                     f"csrf=@{windows_path(self.credentials / 'bili_jct')}"]
        self.leftovers: list[str] = []
        self.killed = False
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(self.command(), env=self.environment(),
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self.wait_for_heartbeat()
        except BaseException:
            self.stop()
            raise
        return self

    def wait_for_heartbeat(self) -> None:
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"serve exited with {self.process.returncode} at start:\n"
                                   f"{self.log()}")
            if listening(self.host, self.port):
                try:
                    reply = self.post("/heartbeat")
                    assert (reply.status, reply.json) == (
                        200, {"success": True, "result": "alive"}), reply
                    return
                except (ConnectionError, http.client.HTTPException):
                    pass  # listening, not yet answering
            if time.monotonic() > deadline:
                raise RuntimeError(f"no heartbeat after {START_TIMEOUT} s:\n{self.log()}")
            time.sleep(0.05)

    def stop(self, sig: int = signal.SIGINT) -> int:
        if self.process is None:
            return self.status
        process, self.process = self.process, None
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.killed = True
        # Whatever wine started for it ends with it: its console, its services of the process.
        deadline = time.monotonic() + STOP_TIMEOUT
        while group_members(process.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.leftovers = group_members(process.pid)
        if self.leftovers or self.killed:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        process.wait()
        self.status = process.returncode
        return self.status

    def port_freed(self) -> bool:
        """Whether the port is let go within the stop's time (wine's server holds the socket
        for the program and closes it once the program has gone)."""
        deadline = time.monotonic() + STOP_TIMEOUT
        while listening(self.host, self.port):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True


def test_serve_answers_a_json_list_and_a_form_and_ends_on_ctrl_c(e2e, tmp_path):
    [listed] = make_images(tmp_path, ["listed.png"], content=PNG)
    posted = PNG + b"posted" * 100
    body, content_type = multipart([("file", "posted.png", posted)])

    with WineServer(tmp_path, port=PORT) as server:
        json_reply = server.post(json_body={"list": [windows_path(listed)]})
        form_reply = server.post(body=body, headers=[("Content-Type", content_type)])

    assert (json_reply.status, json_reply.json) == (
        200, {"success": True, "result": [address("listed.png")]}), json_reply
    assert (form_reply.status, form_reply.json) == (
        200, {"success": True, "result": [address("posted.png")]}), form_reply
    check_credentials_sent(e2e, ["listed.png", "posted.png"])
    listed_request, posted_request = e2e.backend.requests
    assert b"\r\n\r\n" + listed.read_bytes() + b"\r\n--" in listed_request.body
    assert b"\r\n\r\n" + posted + b"\r\n--" in posted_request.body

    assert not server.killed, f"serve did not end within {STOP_TIMEOUT} s of Ctrl-C"
    assert server.status == 0, server.log()
    assert server.leftovers == [], "wine's processes outlived the server"
    assert server.port_freed(), f"port {PORT} still listened on after the server ended"
    log = server.log()
    for secret in SECRETS:
        assert secret not in log, log
