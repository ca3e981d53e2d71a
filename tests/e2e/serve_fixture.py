"""`bfs-upload serve` inside the test namespace, for the cases of the server: started with the
test credentials in a folder of its own, asked over raw HTTP (every header as the case says,
Host and Origin included) or a plain socket, its memory and CPU time read from /proc, and
stopped with SIGTERM afterwards, its exit status and its log kept for the case to check.

    with ServeProcess(tmp_path) as server:
        reply = server.post("/upload", json_body={"list": [str(image)]})
        assert reply.json == {"success": True, "result": [...]}
"""

from __future__ import annotations

import contextlib
import http.client
import json
import os
import signal
import socket
import struct
import subprocess
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional, Sequence

import harness
from checks import CSRF, TOKEN

HOST = "127.0.0.1"
PORT = 36677  # the port the editors' clients call
START_TIMEOUT = 10.0
STOP_TIMEOUT = 30.0
REQUEST_TIMEOUT = 60.0


@dataclass
class Reply:
    status: int
    headers: list[tuple[str, str]]
    body: bytes

    @property
    def json(self):
        return json.loads(self.body)

    def header(self, name: str) -> Optional[str]:
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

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


def write_credentials(folder: Path, token: str = TOKEN, csrf: str = CSRF) -> Path:
    """The two files that `bfs-upload login` writes, in `folder`."""
    folder.mkdir(parents=True, exist_ok=True, mode=0o700)
    for name, value in (("sessdata", token), ("bili_jct", csrf)):
        path = folder / name
        path.write_text(value + "\n")
        path.chmod(0o600)
    return folder


def listening(host: str, port: int) -> bool:
    """Whether a TCP socket listens there (IPv4 or IPv6), by the kernel's tables: no probe."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    packed = socket.inet_pton(family, host)
    if family == socket.AF_INET:
        wanted = packed[::-1].hex().upper()
        table = "/proc/net/tcp"
    else:  # four 32-bit words, each in host order (little-endian here)
        wanted = "".join(packed[i:i + 4][::-1].hex().upper() for i in range(0, 16, 4))
        table = "/proc/net/tcp6"
    with open(table) as lines:
        next(lines)
        return any(f[1] == f"{wanted}:{port:04X}" and f[3] == "0A" for f in map(str.split, lines))


@dataclass
class ServeProcess:
    """The server, started by `with` (or start()) and stopped by its end (or stop())."""

    work: Path  # the case's folder: credentials and the server's log go here
    args: Sequence[str] = ()  # after "serve"; by default token=@ and csrf=@ the work folder's files
    env: dict = field(default_factory=dict)  # added to a clean environment
    host: str = HOST  # where it is asked
    port: int = PORT
    bound_host: Optional[str] = None  # where it listens, when not `host` ("0.0.0.0", "::")
    use_login_folder: bool = False  # no token=/csrf=: the login folder (XDG_CONFIG_HOME) instead

    def __post_init__(self):
        self.credentials = self.work / ("config/bfs-upload" if self.use_login_folder
                                        else "credentials")
        self.log_path = self.work / "serve.log"
        self.process: Optional[subprocess.Popen] = None
        self.status: Optional[int] = None
        self.killed = False  # by stop(), once the signal had not ended it in time

    # --- life ---

    def command(self) -> list[str]:
        args = list(self.args)
        if not self.use_login_folder and not any(a.startswith("token=") for a in args):
            args += [f"token=@{self.credentials / 'sessdata'}",
                     f"csrf=@{self.credentials / 'bili_jct'}"]
        return harness.program_command() + ["serve"] + args

    def environment(self) -> dict[str, str]:
        environment = {k: v for k, v in os.environ.items() if k not in harness.PROXY_VARIABLES}
        environment.pop("BFS_UPLOAD_SECRET", None)
        environment["XDG_CONFIG_HOME"] = str(self.work / "config")
        environment.update(self.env)
        return environment

    def start(self, write: bool = True) -> "ServeProcess":
        if write and not self.credentials.exists():
            write_credentials(self.credentials)
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(self.command(), env=self.environment(),
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + START_TIMEOUT
        while not listening(self.bound_host or self.host, self.port):
            if self.process.poll() is not None:
                raise RuntimeError(f"serve exited with {self.process.returncode} at start:\n"
                                   f"{self.log()}")
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"serve does not listen after {START_TIMEOUT} s:\n{self.log()}")
            time.sleep(0.01)
        return self

    def stop(self, sig: int = signal.SIGTERM) -> int:
        """Stops it with `sig` and returns its exit status (killed if it does not end)."""
        if self.process is None:
            return self.status
        process, self.process = self.process, None
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.killed = True
                process.kill()
                process.wait()
        self.status = process.returncode
        return self.status

    def __enter__(self) -> "ServeProcess":
        return self if self.process is not None else self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def log(self) -> str:
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def request_lines(self) -> list[str]:
        """The log's lines of requests ("... POST /upload 200: ..."), in order."""
        return [line for line in self.log().splitlines()
                if " /" in line and line.split(" ")[2] in ("POST", "GET", "OPTIONS", "PUT")]

    # --- the running process ---

    @property
    def pid(self) -> int:
        assert self.process is not None
        return self.process.pid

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

    def check_alive(self) -> None:
        """Still running, and /heartbeat answered as the clients expect."""
        assert self.process is not None and self.process.poll() is None, self.log()
        reply = self.post("/heartbeat")
        assert (reply.status, reply.json) == (200, {"success": True, "result": "alive"}), \
            (reply, self.log())

    # --- asking it ---

    def authority(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    def url(self, path: str = "/upload") -> str:
        return f"http://{self.authority()}{path}"

    def request(self, method: str, path: str, body: bytes = b"",
                headers: Optional[Sequence[tuple[str, str]]] = None,
                host: Optional[str] = None) -> Reply:
        """One request on a connection of its own; `headers` go as given, after Host (which
        `host` replaces; "" leaves it out) and Content-Length (for a POST or a body)."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=REQUEST_TIMEOUT)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            if host != "":
                connection.putheader("Host", self.authority() if host is None else host)
            if body or method == "POST":
                connection.putheader("Content-Length", str(len(body)))
            for name, value in headers or ():
                connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return Reply(response.status, response.getheaders(), response.read())
        finally:
            connection.close()

    def post(self, path: str = "/upload", json_body=None, body: bytes = b"",
             headers: Optional[Sequence[tuple[str, str]]] = None, **options) -> Reply:
        if json_body is not None:
            body = json.dumps(json_body).encode()
            headers = [("Content-Type", "application/json"), *(headers or ())]
        return self.request("POST", path, body, headers, **options)


def multipart(files: Sequence[tuple[str, str, bytes]], boundary: str = "e2e-boundary-7c1f",
              fields: Sequence[tuple[str, str]] = ()) -> tuple[bytes, str]:
    """A multipart/form-data body of (field, file name, bytes) parts after plain fields, and its
    Content-Type."""
    body = b""
    for name, value in fields:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                 f"{value}\r\n").encode()
    for field_name, file_name, content in files:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field_name}\"; "
                 f"filename=\"{file_name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                 ).encode() + content + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


@contextlib.contextmanager
def raw_connection(timeout: float = REQUEST_TIMEOUT):
    """A plain socket to the server on its usual address, for requests no HTTP library would
    write."""
    sock = socket.create_connection((HOST, PORT), timeout=timeout)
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
