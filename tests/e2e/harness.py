"""Real servers for the end-to-end tests, to be used inside tests/e2e/netns.sh.

`Servers` starts the whole set and stops every process it started, also when a test fails:
- nginx with the test certificates, in front of a scripted `Backend` (plain HTTP):
    127.0.0.1:443  TLS, ALPN h2 and http/1.1: api.bilibili.com, sub.api.bilibili.com,
                   img.example.test and passport.bilibili.com, each with its own certificate
    127.0.0.6:443  TLS, http/1.1 only: the same names
    127.0.0.1:80   plain HTTP: the same names (for redirects from https to http)
    127.0.0.3/4/5:443  TLS with a bad certificate for api.bilibili.com: unknown CA, wrong
                   host name, expired
    127.0.0.41:443, 127.0.0.42:443  api.bilibili.com (h2 and http/1.1; http/1.1 only)
                   answered by nginx itself with `return`, before it has read the request
                   body, as a gateway turns away a session it does not accept: by the session
                   cookie, the service's refusal `EARLY_REFUSAL`, the login request
                   `EARLY_LOGIN_FIRST` (token `EARLY_LOGIN_FIRST_TOKEN`) or nginx's 413 page
                   (token `EARLY_413_TOKEN`)
    127.0.0.51:443, 127.0.0.52:443  api.bilibili.com (h2 and http/1.1; http/1.1 only),
                   proxied to the backend with nginx's own gzip on JSON replies and nginx's
                   defaults otherwise: a JSON reply goes out compressed by nginx as it goes,
                   without a Content-Length (over h2, only the stream's end ends it)
    127.0.0.7:443, 127.0.0.8:443  only with `Servers(fast_replies=True)`, for benchmarks:
                   api.bilibili.com (h2 and http/1.1; http/1.1 only) answered by nginx itself
                   with `FAST_REPLY` once the whole request body is read (needs nginx's echo
                   module, Debian package libnginx-mod-http-echo)
- a second `Backend` that speaks TLS itself, http/1.1 only, on 127.0.0.2:443, for requests
  whose raw bytes matter (nginx would rewrite the head);
- tinyproxy (HTTP CONNECT) without and with BasicAuth credentials, and one that refuses
  CONNECT to port 443; microsocks (SOCKS5) without and with credentials. Each proxy binds its
  outgoing connections to an address of its own, so the backend sees by `Request.remote`
  which way a request came.
Names move between addresses through `Hosts` (the private hosts file of netns.sh).

Run as a program, it starts the set, runs a command and stops the set again:
    tests/e2e/netns.sh python3 tests/e2e/harness.py serve [--fast-replies] -- hyperfine ...
The command finds the proxy addresses in E2E_HTTP_PROXY, E2E_HTTP_PROXY_AUTH, E2E_SOCKS_PROXY
and E2E_SOCKS_PROXY_AUTH; --fast-replies adds the servers of `Servers(fast_replies=True)`.

No pytest here: benchmarks and other tools import this module as it is.
"""

from __future__ import annotations

import contextlib
import functools
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

sys.path.insert(0, str(Path(__file__).resolve().parent))
from backend import (Backend, Reply, Request, echo_image_reply, image_reply,  # noqa: E402,F401
                     json_reply, redirect, tls_server_context)

API_HOST = "api.bilibili.com"
SUB_HOST = "sub.api.bilibili.com"  # a subdomain of the API host
OTHER_HOST = "img.example.test"  # another host altogether
PASSPORT_HOST = "passport.bilibili.com"  # the sign-in's QR codes
UPLOAD_PATH = "/x/dynamic/feed/draw/upload_bfs"
UPLOAD_URL = f"https://{API_HOST}{UPLOAD_PATH}"

NGINX_ADDRESS = "127.0.0.1"  # h2 and http/1.1
NGINX_HTTP1_ADDRESS = "127.0.0.6"  # http/1.1 only
RAW_HTTP1_ADDRESS = "127.0.0.2"  # the TLS backend, http/1.1 only
BAD_CERT_ADDRESSES = {"unknown-ca": "127.0.0.3", "wrong-host": "127.0.0.4",
                      "expired": "127.0.0.5"}
BACKEND_PORT = 8080
EARLY_ADDRESS = "127.0.0.41"  # h2 and http/1.1
EARLY_HTTP1_ADDRESS = "127.0.0.42"  # http/1.1 only
EARLY_REFUSAL = '{"code":-101,"message":"账号未登录","ttl":1}'
EARLY_LOGIN_FIRST = '{"code":0,"message":"请先登录","ttl":1}'
EARLY_LOGIN_FIRST_TOKEN = "e2e-early-login-first"
EARLY_413_TOKEN = "e2e-early-413"
GZIP_ADDRESS = "127.0.0.51"  # h2 and http/1.1
GZIP_HTTP1_ADDRESS = "127.0.0.52"  # http/1.1 only
FAST_ADDRESS = "127.0.0.7"  # h2 and http/1.1
FAST_HTTP1_ADDRESS = "127.0.0.8"  # http/1.1 only
FAST_IMAGE_URL = "http://i0.hdslb.com/bfs/new_dyn/fast.png"
FAST_REPLY = f'{{"code":0,"message":"0","data":{{"image_url":"{FAST_IMAGE_URL}"}}}}'
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"

PROXY_USER = "e2e-proxy-user"
PROXY_PASSWORD = "e2e-proxy-pw-5d8e1c"


@dataclass(frozen=True)
class ProxyConfig:
    port: int
    outgoing_address: str  # the proxy's connections to servers come from here
    credentials: bool
    socks: bool  # microsocks (SOCKS5); else tinyproxy (HTTP CONNECT)
    connect_port: int = 443  # the one port tinyproxy tunnels to; others get a refusal


TINYPROXY = ProxyConfig(8888, "127.0.0.22", credentials=False, socks=False)
TINYPROXY_AUTH = ProxyConfig(8889, "127.0.0.23", credentials=True, socks=False)
SOCKS = ProxyConfig(1080, "127.0.0.21", credentials=False, socks=True)
SOCKS_AUTH = ProxyConfig(1081, "127.0.0.24", credentials=True, socks=True)
# Refuses every CONNECT to the API's port 443 (it tunnels to 8443 only).
TINYPROXY_OTHER_PORT = ProxyConfig(8890, "127.0.0.25", credentials=False, socks=False,
                                   connect_port=8443)
ALL_PROXIES = (TINYPROXY, TINYPROXY_AUTH, SOCKS, SOCKS_AUTH, TINYPROXY_OTHER_PORT)

START_TIMEOUT = 10.0
STOP_TIMEOUT = 5.0
# How long the servers may take to finish with a test's requests (the backend's reads and
# writes give up after 30 s).
SETTLE_TIMEOUT = 45.0
# Asked of nginx to mark a place in its access log (see Servers.settle).
LOG_BARRIER_PATH = "/e2e-log-barrier"


def e2e_dir() -> Path:
    value = os.environ.get("E2E_DIR")
    if not value:
        raise RuntimeError("E2E_DIR is not set: run inside tests/e2e/netns.sh")
    return Path(value)


def cert_paths(name: str) -> tuple[str, str]:
    certs = Path(os.environ.get("E2E_CERTS", e2e_dir() / "certs"))
    return str(certs / f"{name}.crt"), str(certs / f"{name}.key")


# --- processes ---


def is_listening(host: str, port: int) -> bool:
    """Whether a TCP socket listens on the IPv4 address host:port, as the kernel's table shows
    it. No connection is made: a probe would be logged by the server (tinyproxy logs every
    connection), and the line might land after a test has marked where its log begins."""
    # The table gives the address as a 32-bit number in host order (little-endian here).
    wanted = f"{socket.inet_aton(host)[::-1].hex().upper()}:{port:04X}"
    with open("/proc/net/tcp") as table:
        next(table)  # the column names
        return any(fields[1] == wanted and fields[3] == "0A"  # 0A: LISTEN
                   for fields in map(str.split, table))


def wait_until_listening(host: str, port: int, process: Optional[subprocess.Popen] = None,
                         timeout: float = START_TIMEOUT) -> None:
    deadline = time.monotonic() + timeout
    while not is_listening(host, port):
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} exited with {process.returncode} at start")
        if time.monotonic() > deadline:
            raise RuntimeError(f"nothing listens on {host}:{port} after {timeout} s")
        time.sleep(0.01)


TCP_LISTEN, TCP_CLOSE = "0A", "07"


def socket_inodes(pgids: set[int]) -> dict[str, int]:
    """The sockets that the processes of the process groups `pgids` hold: inode -> group."""
    inodes = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):  # a process that just ended
            stat = Path(f"/proc/{entry}/stat").read_text()
            # The command name, in parentheses, may hold blanks: fields count from its end.
            pgid = int(stat[stat.rindex(")") + 2:].split()[2])
            if pgid not in pgids:
                continue
            for fd in os.listdir(f"/proc/{entry}/fd"):
                with contextlib.suppress(OSError):
                    target = os.readlink(f"/proc/{entry}/fd/{fd}")
                    if target.startswith("socket:["):
                        inodes[target[8:-1]] = pgid
    return inodes


def tcp_states(inodes: set[str]) -> dict[str, tuple[str, str]]:
    """The TCP sockets among `inodes` (IPv4 and IPv6), each with its state and its "local
    remote" addresses as the kernel's tables give them."""
    states = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with contextlib.suppress(OSError), open(table) as lines:
            next(lines)  # the column names
            for fields in map(str.split, lines):
                if fields[9] in inodes:
                    states[fields[9]] = (fields[3], f"{fields[1]} {fields[2]}")
    return states


def other_sockets(inodes: set[str]) -> set[str]:
    """The sockets among `inodes` that are not TCP: UNIX and UDP ones."""
    found = set()
    for table, column in (("/proc/net/unix", 6), ("/proc/net/udp", 9), ("/proc/net/udp6", 9)):
        with contextlib.suppress(OSError), open(table) as lines:
            next(lines)  # the column names
            found |= {f[column] for f in map(str.split, lines)
                      if len(f) > column and f[column] in inodes}
    return found


class ConnectionWatch:
    """Which TCP connections server processes hold open, listening sockets aside. A server
    logs a request before it lets go of its connection: once it holds none, every request it
    was sent is in its log."""

    def __init__(self):
        # Sockets that will never be a connection: listening ones, and those of other kinds
        # (nginx's master and worker talk over a UNIX socket pair).
        self._never: set[str] = set()

    def held(self, daemons: Sequence["Daemon"]) -> list[str]:
        groups = {d.process.pid: d.name for d in daemons if d.process is not None}
        inodes = {inode: pgid for inode, pgid in socket_inodes(set(groups)).items()
                  if inode not in self._never}
        if not inodes:  # the usual case: no need to read the kernel's tables
            return []
        held = []
        states = tcp_states(set(inodes))
        for inode, (state, addresses) in states.items():
            if state == TCP_LISTEN:
                self._never.add(inode)
            elif state != TCP_CLOSE:
                held.append(f"{groups[inodes[inode]]}: {addresses} state {state}")
        self._never |= other_sockets(set(inodes) - set(states))
        return held


class Daemon:
    """A server process in a session of its own, stopped with its whole process group."""

    def __init__(self, name: str, argv: Sequence[str], log: Path,
                 ready: Sequence[tuple[str, int]],
                 ready_line: Optional[tuple[Path, str]] = None):
        """Started once something listens on each address of `ready` and, with `ready_line`
        (a log file and a text), once that log holds the text: the last line the server logs
        at start, so that none comes after a test has marked where the log begins."""
        self.name, self.argv, self.log, self.ready = name, list(argv), log, list(ready)
        self.ready_line = ready_line
        self.process: Optional[subprocess.Popen] = None

    def start(self) -> "Daemon":
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        try:
            for host, port in self.ready:
                wait_until_listening(host, port, self.process)
            if self.ready_line:
                self._wait_for_line(*self.ready_line)
        except Exception:
            self.stop()
            raise RuntimeError(f"{self.name} did not start; its log:\n{self.log_text()}")
        return self

    def stop(self) -> None:
        process, self.process = self.process, None
        if process is None:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, sig)
            try:
                process.wait(timeout=STOP_TIMEOUT)
                break
            except subprocess.TimeoutExpired:
                continue

    def log_text(self) -> str:
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def _wait_for_line(self, log: Path, text: str) -> None:
        deadline = time.monotonic() + START_TIMEOUT
        while not (log.exists() and text in log.read_text(errors="replace")):
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} exited with {self.process.returncode} at start")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.name} did not log {text!r} after {START_TIMEOUT} s")
            time.sleep(0.01)

    def __enter__(self) -> "Daemon":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()


@functools.cache
def nginx_version() -> tuple[int, ...]:
    """The version of the nginx on PATH, from `nginx -v` (which writes it on standard error)."""
    text = subprocess.run(["nginx", "-v"], capture_output=True, text=True, check=True).stderr
    match = re.search(r"nginx/(\d+)\.(\d+)\.(\d+)", text)
    if match is None:
        raise RuntimeError(f"no version in the output of nginx -v: {text!r}")
    return tuple(int(part) for part in match.groups())


def tls_listen(address: str, h2: bool) -> str:
    """The directives of a TLS server on address:443 that offers h2 and http/1.1, or http/1.1
    alone. nginx 1.25.1 moved h2 from the listening socket (`listen ... http2`, as Debian 12's
    nginx 1.22 has it, deprecated since) to the server (`http2 on`): so each server listens on
    addresses of one kind only."""
    if not h2:
        return f"listen {address}:443 ssl;"
    if nginx_version() >= (1, 25, 1):
        return f"listen {address}:443 ssl; http2 on;"
    return f"listen {address}:443 ssl http2;"


def nginx_config(work: Path, fast_replies: bool = False) -> str:
    def both_protocols(h2_address: str, http1_address: str, body: str) -> list[str]:
        """A server with `body` on h2_address (h2 and http/1.1), and its twin on
        http1_address (http/1.1 only)."""
        return [f"""
    server {{
        {tls_listen(address, h2)}{body}
    }}""" for address, h2 in ((h2_address, True), (http1_address, False))]

    def certificate(cert: str) -> str:
        crt, key = cert_paths(cert)
        return f"""
        ssl_certificate {crt};
        ssl_certificate_key {key};"""

    proxied = """
        location / { proxy_pass http://backend; }"""
    servers = []
    for cert, host in (("api", API_HOST), ("sub", SUB_HOST), ("img", OTHER_HOST),
                       ("passport", PASSPORT_HOST)):
        servers += both_protocols(NGINX_ADDRESS, NGINX_HTTP1_ADDRESS,
                                  f"\n        server_name {host};{certificate(cert)}{proxied}")
    for cert, address in BAD_CERT_ADDRESSES.items():
        servers.append(f"""
    server {{
        {tls_listen(address, h2=False)}
        server_name _;{certificate(cert)}{proxied}
    }}""")
    servers += both_protocols(EARLY_ADDRESS, EARLY_HTTP1_ADDRESS, f"""
        server_name {API_HOST};{certificate("api")}
        default_type "application/json; charset=utf-8";
        location / {{
            if ($cookie_SESSDATA = "{EARLY_LOGIN_FIRST_TOKEN}") {{
                return 200 '{EARLY_LOGIN_FIRST}';
            }}
            if ($cookie_SESSDATA = "{EARLY_413_TOKEN}") {{ return 413; }}
            return 200 '{EARLY_REFUSAL}';
        }}""")
    servers += both_protocols(GZIP_ADDRESS, GZIP_HTTP1_ADDRESS, f"""
        server_name {API_HOST};{certificate("api")}
        gzip on;
        gzip_min_length 1;
        gzip_proxied any;
        gzip_types application/json;
        proxy_buffering on;  # nginx's default; the http block turns it off for the others"""
                               + proxied)
    if fast_replies:
        # The reply waits for the whole body, as the service's would, and the body is held in
        # memory only while its request lasts (no temporary file).
        servers += both_protocols(FAST_ADDRESS, FAST_HTTP1_ADDRESS, f"""
        server_name {API_HOST};{certificate("api")}
        access_log {work}/nginx-fast-access.log e2e;
        client_body_buffer_size 64m;
        location / {{
            default_type "application/json; charset=utf-8";
            echo_read_request_body;
            echo -n '{FAST_REPLY}';
        }}""")
    servers.append(f"""
    server {{
        listen {NGINX_ADDRESS}:80;
        server_name _;
        location / {{ proxy_pass http://backend; }}
        location = {LOG_BARRIER_PATH} {{ return 204; }}
    }}""")
    modules = f"load_module {ECHO_MODULE};" if fast_replies else ""
    return f"""{modules}
daemon off;
master_process on;
worker_processes 1;
user root;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
    log_format e2e '$connection $server_protocol $remote_addr $host "$request" $status';
    access_log {work}/nginx-access.log e2e{access_log_buffer()};
    client_body_temp_path {work}/client_body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    client_max_body_size 0;
    keepalive_requests 10000;
    upstream backend {{ server 127.0.0.1:{BACKEND_PORT}; }}
    proxy_http_version 1.1;
    proxy_buffering off;
    proxy_redirect off;
    proxy_set_header Host $host;
    proxy_set_header Connection "";
    proxy_set_header X-E2E-Connection $connection;
    proxy_set_header X-E2E-Protocol $server_protocol;
    proxy_set_header X-E2E-Remote $remote_addr;
    proxy_set_header X-E2E-Scheme $scheme;
    proxy_set_header X-E2E-Host $host;
{''.join(servers)}
}}
"""


def access_log_buffer() -> str:
    """With E2E_NGINX_LOG_FLUSH (an nginx time such as "1s"), nginx holds its access-log lines
    in a buffer and writes them up to that long after their requests: a check that the suite
    reads each test's own lines, whenever they are written."""
    flush = os.environ.get("E2E_NGINX_LOG_FLUSH")
    return f" buffer=64k flush={flush}" if flush else ""


def nginx(work: Path, fast_replies: bool = False) -> Daemon:
    work.mkdir(parents=True, exist_ok=True)
    config = work / "nginx.conf"
    config.write_text(nginx_config(work, fast_replies))
    ready = [(NGINX_ADDRESS, 443), (NGINX_HTTP1_ADDRESS, 443), (NGINX_ADDRESS, 80),
             (EARLY_ADDRESS, 443), (EARLY_HTTP1_ADDRESS, 443), (GZIP_ADDRESS, 443),
             (GZIP_HTTP1_ADDRESS, 443)]
    ready += [(address, 443) for address in BAD_CERT_ADDRESSES.values()]
    if fast_replies:
        ready += [(FAST_ADDRESS, 443), (FAST_HTTP1_ADDRESS, 443)]
    return Daemon("nginx", ["nginx", "-c", str(config), "-p", str(work), "-e",
                            str(work / "nginx-error.log")], work / "nginx.out", ready)


def tinyproxy(work: Path, proxy: ProxyConfig) -> Daemon:
    work.mkdir(parents=True, exist_ok=True)
    config = work / f"tinyproxy-{proxy.port}.conf"
    auth = f"BasicAuth {PROXY_USER} {PROXY_PASSWORD}\n" if proxy.credentials else ""
    config.write_text(f"""Port {proxy.port}
Listen 127.0.0.1
Bind {proxy.outgoing_address}
Timeout 30
LogFile "{proxy_log(work, proxy)}"
LogLevel Connect
Syslog Off
MaxClients 100
Allow 127.0.0.1
ConnectPort {proxy.connect_port}
DisableViaHeader Yes
{auth}""")
    # Its log is opened after it listens; the lines of its start are written last of all.
    return Daemon(f"tinyproxy:{proxy.port}", ["tinyproxy", "-d", "-c", str(config)],
                  work / f"tinyproxy-{proxy.port}.out", [("127.0.0.1", proxy.port)],
                  ready_line=(proxy_log(work, proxy), "done sending stored logs"))


def microsocks(work: Path, proxy: ProxyConfig) -> Daemon:
    argv = ["microsocks", "-i", "127.0.0.1", "-p", str(proxy.port), "-b", proxy.outgoing_address]
    if proxy.credentials:
        argv += ["-u", PROXY_USER, "-P", PROXY_PASSWORD]
    return Daemon(f"microsocks:{proxy.port}", argv, proxy_log(work, proxy),
                  [("127.0.0.1", proxy.port)])


def proxy_log(work: Path, proxy: ProxyConfig) -> Path:
    return work / f"proxy-{proxy.port}.log"


def proxy_url(proxy: ProxyConfig, scheme: Optional[str] = None) -> str:
    scheme = scheme or ("socks5" if proxy.socks else "http")
    user = f"{PROXY_USER}:{PROXY_PASSWORD}@" if proxy.credentials else ""
    return f"{scheme}://{user}127.0.0.1:{proxy.port}"


# --- names ---


class Hosts:
    """The private hosts file. Always rewritten in place: it is bind-mounted by inode."""

    def __init__(self):
        self.path = Path(os.environ.get("E2E_HOSTS", e2e_dir() / "hosts"))
        self.default = Path(os.environ.get("E2E_HOSTS_DEFAULT", e2e_dir() / "hosts.default"))

    def point(self, name: str, address: str) -> None:
        """Makes `name` resolve to `address` alone."""
        lines = []
        for line in self.path.read_text().splitlines():
            fields = line.split()
            kept = [f for f in fields[1:] if f != name]
            if fields and kept:
                lines.append(" ".join([fields[0]] + kept))
        lines.append(f"{address} {name}")
        self._write("\n".join(lines) + "\n")

    def restore(self) -> None:
        self._write(self.default.read_text())

    def _write(self, text: str) -> None:
        with open(self.path, "r+") as file:  # same inode, so the mount sees it
            file.truncate(0)
            file.write(text)


# --- the whole set ---


class Servers:
    """Every server the tests need, started together and stopped together."""

    def __init__(self, work: Optional[Path] = None, fast_replies: bool = False):
        self.work = work or e2e_dir() / "servers"
        self.backend = Backend("127.0.0.1", BACKEND_PORT)
        crt, key = cert_paths("api")
        self.raw_backend = Backend(RAW_HTTP1_ADDRESS, 443, tls_server_context(crt, key))
        self.hosts = Hosts()
        self.nginx = nginx(self.work, fast_replies)
        self.proxies = {proxy: (microsocks if proxy.socks else tinyproxy)(
            self.work, proxy) for proxy in ALL_PROXIES}
        self._stack = contextlib.ExitStack()
        self._log_marks: dict[Path, int] = {}
        self._connections = ConnectionWatch()

    def __enter__(self) -> "Servers":
        with contextlib.ExitStack() as stack:
            stack.enter_context(self.backend)
            stack.enter_context(self.raw_backend)
            stack.enter_context(self.nginx)
            for daemon in self.proxies.values():
                stack.enter_context(daemon)
            self._stack = stack.pop_all()
        return self

    def __exit__(self, *exc) -> None:
        self._stack.close()

    def reset(self) -> None:
        """Back to the state after start: no scripts, no records, default names, no log lines.
        What the test before sent is first seen through to its records and logs: a request it
        left under way would otherwise land in the next test's."""
        self.backend.release_held()
        self.raw_backend.release_held()
        self.settle()
        self.backend.reset()
        self.raw_backend.reset()
        self.hosts.restore()
        for log in self._logs():
            self._log_marks[log] = log.stat().st_size if log.exists() else 0

    def settle(self, daemons: Optional[Sequence[Daemon]] = None) -> None:
        """Waits until the servers (by default all of them) are done with every connection,
        so every request sent so far is in their records and logs; nginx's access log is then
        flushed up to a marker request of its own."""
        backends = [self.backend, self.raw_backend] if daemons is None else []
        if daemons is None:
            daemons = [self.nginx, *self.proxies.values()]

        def busy() -> list[str]:
            return [f"{b.address[0]}:{b.address[1]}: {b.serving} connection(s)"
                    for b in backends if b.serving] + self.held_connections(daemons)

        deadline = time.monotonic() + SETTLE_TIMEOUT
        while held := busy():
            if time.monotonic() > deadline:
                raise RuntimeError(f"the servers still hold connections after "
                                   f"{SETTLE_TIMEOUT} s: {held}")
            time.sleep(0.01)
        if self.nginx in daemons:
            self._flush_access_log()

    def held_connections(self, daemons: Sequence[Daemon]) -> list[str]:
        """The connections that the daemons' processes hold open, listening sockets aside."""
        return self._connections.held(daemons)

    def _flush_access_log(self) -> None:
        # nginx writes its log lines in order: once the marker's line is in the file, so is
        # every line before it, however long the log buffer holds lines (E2E_NGINX_LOG_FLUSH).
        marker = f"{LOG_BARRIER_PATH}?{os.urandom(8).hex()}"
        with socket.create_connection((NGINX_ADDRESS, 80), timeout=START_TIMEOUT) as sock:
            sock.sendall(f"GET {marker} HTTP/1.1\r\nHost: e2e\r\nConnection: close\r\n\r\n"
                         .encode())
            while sock.recv(4096):
                pass
        log = self.work / "nginx-access.log"
        deadline = time.monotonic() + SETTLE_TIMEOUT
        while marker not in self._log_since_reset(log):
            if time.monotonic() > deadline:
                raise RuntimeError(f"nginx did not log {marker} in {SETTLE_TIMEOUT} s")
            time.sleep(0.01)

    def proxy_log(self, proxy: ProxyConfig) -> str:
        """What the proxy logged since the last reset, all of it: the proxy is done with its
        connections first."""
        self.settle([self.proxies[proxy]])
        return self._log_since_reset(proxy_log(self.work, proxy))

    def nginx_access_log(self) -> str:
        """The access-log lines of the requests since the last reset, all of them."""
        self.settle([self.nginx])
        return "".join(line for line in self._log_since_reset(
            self.work / "nginx-access.log").splitlines(keepends=True)
                       if LOG_BARRIER_PATH not in line)

    def nginx_error_log(self) -> str:
        self.settle([self.nginx])
        return self._log_since_reset(self.work / "nginx-error.log")

    def _logs(self) -> list[Path]:
        return [proxy_log(self.work, proxy) for proxy in self.proxies] + [
            self.work / "nginx-access.log", self.work / "nginx-error.log"]

    # Logs are read from a mark rather than truncated: tinyproxy does not append, so a
    # truncated log would go on at its old offset.
    def _log_since_reset(self, path: Path) -> str:
        if not path.exists():
            return ""
        with open(path, "rb") as file:
            file.seek(self._log_marks.get(path, 0))
            return file.read().decode("utf-8", "replace")


# --- running the program ---

PROXY_VARIABLES = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                   "all_proxy", "NO_PROXY", "no_proxy")


@dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes

    @property
    def out(self) -> str:
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self) -> str:
        return self.stderr.decode("utf-8", "replace")


def program_command() -> list[str]:
    """The program under test: E2E_BINARY, run through E2E_RUNNER if set (e.g. "wine")."""
    binary = os.environ.get("E2E_BINARY")
    if not binary:
        raise RuntimeError("E2E_BINARY is not set")
    return shlex.split(os.environ.get("E2E_RUNNER", "")) + [binary]


def under_wine() -> bool:
    """Whether the program under test is the Windows build, run through wine."""
    return "wine" in os.environ.get("E2E_RUNNER", "")


def run_program(args: Sequence[str], env: Optional[dict[str, str]] = None, timeout: float = 60,
                open_files_limit: Optional[int] = None) -> Run:
    """Runs the program with a clean proxy environment plus `env`; never waits past `timeout`."""
    environment = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    environment.update(env or {})
    command = program_command() + list(args)
    if open_files_limit is not None:
        command = ["sh", "-c", f'ulimit -n {open_files_limit} && exec "$@"', "sh"] + command
    completed = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=timeout)
    return Run(completed.returncode, completed.stdout, completed.stderr)


def serve(command: Sequence[str], fast_replies: bool = False) -> int:
    with Servers(fast_replies=fast_replies):
        env = dict(os.environ)
        env.update(E2E_HTTP_PROXY=proxy_url(TINYPROXY), E2E_HTTP_PROXY_AUTH=proxy_url(
            TINYPROXY_AUTH), E2E_SOCKS_PROXY=proxy_url(SOCKS), E2E_SOCKS_PROXY_AUTH=proxy_url(
            SOCKS_AUTH))
        return subprocess.call(list(command), env=env)


def main(argv: Sequence[str]) -> int:
    # A plain SIGTERM would skip the clean-up; make it unwind like an exception.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    args = list(argv[1:])
    fast_replies = len(args) > 1 and args[0] == "serve" and args[1] == "--fast-replies"
    if fast_replies:
        del args[1]
    if len(args) > 2 and args[0] == "serve" and args[1] == "--":
        if shutil.which(args[2]) is None and not Path(args[2]).exists():
            print(f"harness.py: {args[2]}: not found", file=sys.stderr)
            return 127
        return serve(args[2:], fast_replies)
    print("usage: harness.py serve [--fast-replies] -- CMD [ARG...]   (inside tests/e2e/netns.sh)",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
