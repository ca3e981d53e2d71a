"""A pytest plugin (`-p keep_failures`) that writes the report of every failing case, with its
captured output and the servers' own logs, into BFS_WINE_FAILURES, a directory that outlives
the run: a case that fails once in many runs can then still be looked at."""

import os
import re
from pathlib import Path

import pytest


def _server_logs(item) -> list[tuple[str, str]]:
    servers = item.funcargs.get("e2e") if hasattr(item, "funcargs") else None
    if servers is None:
        return []
    logs = [("nginx error log", servers.nginx_error_log()),
            ("nginx access log", servers.nginx_access_log()),
            ("backend errors", "\n".join(servers.backend.errors)),
            ("TLS backend errors", "\n".join(servers.raw_backend.errors))]
    logs += [(f"proxy {proxy.port} log", servers.proxy_log(proxy)) for proxy in servers.proxies]
    return [(title, text) for title, text in logs if text]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    directory = os.environ.get("BFS_WINE_FAILURES")
    if not directory or not report.failed:
        return
    name = re.sub(r"[^A-Za-z0-9_.\[\]-]+", "_", f"{item.path.stem}.{item.name}")[-150:]
    path = Path(directory) / f"{name}.{report.when}.txt"
    path.parent.mkdir(parents=True, exist_ok=True)
    sections = [(title, text) for title, text in report.sections] + _server_logs(item)
    with open(path, "w", encoding="utf-8", errors="replace") as file:
        file.write(f"{item.nodeid} failed in {report.when} after {report.duration:.2f} s\n\n")
        file.write(report.longreprtext + "\n")
        for title, text in sections:
            file.write(f"\n----- {title}\n{text}\n")
