"""`bfs-upload serve` as the tests run it: started with the test's credentials, asked over
plain sockets, its log and its memory read back, and always stopped."""

from __future__ import annotations

import contextlib
import http.client
import json
import os
import signal
import socket
import struct
import subprocess
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

import harness

SERVE_HOST = "127.0.0.1"
SERVE_PORT = 36677  # the port the editors' clients call
STOP_TIMEOUT = 10.0
REQUEST_TIMEOUT = 60.0  # a request the server leaves unanswered fails the test here


@dataclass
class Answer:
    """What the server answered: its status, headers and body (JSON when it is)."""

    status: int
    headers: dict[str, str]  # names in lower case
    body: bytes

    @property
    def json(self):
        return json.loads(self.body)

    def is_json_failure(self) -> bool:
        """A reply the clients show as a failure: JSON with success false and a message."""
        try:
            value = self.json
        except ValueError:
            return False
        return (isinstance(value, dict) and value.get("success") is False
                and isinstance(value.get("message"), str) and value["message"] != "")


@dataclass(frozen=True)
class Memory:
    rss_kib: int  # VmRSS: resident now
    hwm_kib: int  # VmHWM: the peak since the start


class ServeProcess:
    """`bfs-upload serve` on SERVE_HOST:SERVE_PORT with the credentials (token, csrf) in files."""

    def __init__(self, work: Path, credentials: tuple[str, str], extra_args: Sequence[str] = (),
                 environment: Optional[dict[str, str]] = None):
        self.work = work
        self.work.mkdir(parents=True, exist_ok=True)
        self.token_file = work / "token"
        self.csrf_file = work / "csrf"
        for path, value in ((self.token_file, credentials[0]), (self.csrf_file, credentials[1])):
            path.write_text(value)
            path.chmod(0o600)  # as `bfs-upload login` leaves them: else a warning at each start
        self.log_path = work / "serve.log"
        self.extra_args = list(extra_args)
        self.environment = environment or {}
        self.process: Optional[subprocess.Popen] = None

    def __enter__(self) -> "ServeProcess":
        environment = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
        environment.update(self.environment)
        command = harness.program_command() + ["serve", "--port", str(SERVE_PORT)] + \
            self.extra_args + [f"token=@{self.token_file}", f"csrf=@{self.csrf_file}"]
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, env=environment)
        try:
            harness.wait_until_listening(SERVE_HOST, SERVE_PORT, self.process)
        except RuntimeError as error:
            self._stop()
            raise RuntimeError(f"{error}; its log:\n{self.log()}") from None
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self._stop()

    def _stop(self) -> None:
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"serve did not end within {STOP_TIMEOUT} s of SIGTERM")

    @property
    def pid(self) -> int:
        assert self.process is not None
        return self.process.pid

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def memory(self) -> Memory:
        fields = {}
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else ""
        return Memory(int(fields["VmRSS"]), int(fields["VmHWM"]))

    def cpu_ticks(self) -> int:
        """utime + stime of the whole process, in clock ticks."""
        stat = Path(f"/proc/{self.pid}/stat").read_text()
        fields = stat[stat.rindex(")") + 2:].split()
        return int(fields[11]) + int(fields[12])

    def request(self, method: str, path: str, body: bytes | None = None,
                headers: Optional[dict[str, str]] = None) -> Answer:
        """One request on a fresh connection; `Host` is the server's own unless given."""
        connection = http.client.HTTPConnection(SERVE_HOST, SERVE_PORT, timeout=REQUEST_TIMEOUT)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            headers = {"Host": f"{SERVE_HOST}:{SERVE_PORT}", **(headers or {})}
            if body is not None:
                headers.setdefault("Content-Length", str(len(body)))
            for name, value in headers.items():
                connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return Answer(response.status, {k.lower(): v for k, v in response.getheaders()},
                          response.read())
        finally:
            connection.close()

    def upload(self, value, headers: Optional[dict[str, str]] = None) -> Answer:
        body = value if isinstance(value, bytes) else json.dumps(value).encode()
        return self.request("POST", "/upload", body, headers)

    def heartbeat(self) -> Answer:
        return self.request("POST", "/heartbeat", b"")

    def check_alive(self) -> None:
        """Still running, and /heartbeat answered as the clients expect."""
        assert self.process is not None and self.process.poll() is None, self.log()
        answer = self.heartbeat()
        assert (answer.status, answer.json) == (200, {"success": True, "result": "alive"}), \
            (answer, self.log())


@contextlib.contextmanager
def raw_connection(timeout: float = REQUEST_TIMEOUT):
    """A plain socket to the server, for requests no HTTP library would write."""
    sock = socket.create_connection((SERVE_HOST, SERVE_PORT), timeout=timeout)
    try:
        yield sock
    finally:
        sock.close()


def tiny_png() -> bytes:
    """A valid 1×1 grey PNG."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\x00")) + chunk(b"IEND", b""))
