"""Measures `bfs-upload serve` against the command line, on the servers of bench.py.

Run inside tests/e2e/netns.sh (bench/run.sh does that):
    serve_bench.py [--smoke] [--release RELEASE_BINARY] BINARY RESULTS_DIR

The same 20 images of 100 KiB go up in one POST /upload and in one run of the command line
(`bfs-upload token=... csrf=... 20 images`), in turns within each round, over HTTP/2 and
HTTP/1.1 to nginx's fixed reply (harness.Servers with fast_replies). Beside that: one image
each way, the round trip of POST /heartbeat on a new connection (the server's own cost of a
request), the CPU time the server uses idle over 5 s (utime + stime from /proc) and its memory
(VmRSS idle, VmHWM at the end). Unpinned and pinned (nginx on the last core, the server, the
command line and this client on the first), as bench.py does. A full run writes the tables
into bench/README.md; --smoke runs every case once and only prints them.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import bench  # noqa: E402
import harness  # noqa: E402
import report  # noqa: E402
from serve_fixture import ServeProcess, write_credentials  # noqa: E402

IMAGES = 20
IMAGE_SIZE = 100 << 10
TARGET_RATIO = 1.10  # the server's time for the 20 images ÷ the command line's, at most
IDLE_SECONDS = 5.0
RESULTS_BEGIN = "<!-- serve results: written by bench/run.sh, do not edit by hand -->"
RESULTS_END = "<!-- end of serve results -->"


@dataclass(frozen=True)
class Effort:
    rounds: int  # each: the command line and the server in turn, `runs` times each
    runs: int
    heartbeats: int
    idle_seconds: float


FULL = Effort(rounds=20, runs=2, heartbeats=200, idle_seconds=IDLE_SECONDS)
SMOKE = Effort(rounds=1, runs=1, heartbeats=3, idle_seconds=1.0)


@dataclass
class Figures:
    """One build, one setting, one protocol: times in seconds, memory in KiB."""

    round_ratios: list[float] = field(default_factory=list)  # 20 images: server ÷ command line
    server_many: list[float] = field(default_factory=list)
    command_many: list[float] = field(default_factory=list)
    server_one: list[float] = field(default_factory=list)
    command_one: list[float] = field(default_factory=list)
    heartbeat: list[float] = field(default_factory=list)
    idle_cpu_seconds: float = 0.0
    idle_over: float = 0.0
    rss_kib: int = 0
    hwm_kib: int = 0


def timed(action) -> float:
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def command_line(binary: str, images: list[Path]) -> None:
    bench.run_checked(bench.bfs_command(binary, images), bench.STORED_LINE * len(images))


def server_upload(serve: ServeProcess, images: list[Path]) -> None:
    answer = serve.post(json_body={"list": [str(image) for image in images]})
    wanted = {"success": True, "result": [bench.STORED_LINE.strip()] * len(images)}
    if answer.status != 200 or answer.json != wanted:
        raise SystemExit(f"bench: the server answered {answer.status} {answer.body[:300]!r}\n"
                         f"{serve.log()[-2000:]}")


def measure(binary: str, images: list[Path], effort: Effort, work: Path) -> Figures:
    figures = Figures()
    os.environ["E2E_BINARY"] = binary
    server = ServeProcess(work)
    write_credentials(server.credentials, bench.TOKEN, bench.CSRF)
    with server as serve:
        server_upload(serve, images)  # checked, and its connection to nginx opened
        command_line(binary, images)
        for round_number in range(effort.rounds):
            server_times, command_times = [], []
            for run in range(effort.runs):
                pair = [lambda: server_times.append(timed(lambda: server_upload(serve, images))),
                        lambda: command_times.append(timed(lambda: command_line(binary,
                                                                                images)))]
                for step in (pair if (round_number + run) % 2 == 0 else pair[::-1]):
                    step()
                figures.server_one.append(timed(lambda: server_upload(serve, images[:1])))
                figures.command_one.append(timed(lambda: command_line(binary, images[:1])))
            figures.round_ratios.append(statistics.median(server_times)
                                        / statistics.median(command_times))
            figures.server_many += server_times
            figures.command_many += command_times
        for _ in range(effort.heartbeats):
            figures.heartbeat.append(timed(serve.check_alive))
        before = serve.cpu_ticks()
        start = time.monotonic()
        time.sleep(effort.idle_seconds)  # idle on purpose: what it costs when nobody asks
        figures.idle_cpu_seconds = (serve.cpu_ticks() - before) / os.sysconf("SC_CLK_TCK")
        figures.idle_over = time.monotonic() - start
        memory = serve.memory()
        figures.rss_kib, figures.hwm_kib = memory.rss_kib, memory.hwm_kib
    if server.killed:
        raise SystemExit(f"bench: the server did not end on SIGTERM\n{server.log()[-2000:]}")
    (work / "figures.json").write_text(json.dumps(figures.__dict__, indent=1))
    return figures


# --- the tables ---


def ms(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"


def mib(kib: int) -> str:
    return f"{kib / 1024:.1f} MiB"


def tables(results: dict[tuple[str, str, str], Figures], builds: list[str]) -> str:
    """results[(build, mode, protocol)]; each cell holds h2 · http/1.1."""
    def cell(build: str, mode: str, value) -> str:
        values = [results.get((build, mode, protocol)) for protocol in bench.PROTOCOLS]
        return " · ".join(value(f) if f else "not measured" for f in values)

    def row(figure: str, build: str, value) -> str:
        return (f"| {figure} | {report.BUILDS[build]} | "
                + " | ".join(cell(build, mode, value) for mode in report.MODES) + " |")

    def ratio(f: Figures) -> float:
        return statistics.median(f.round_ratios)

    lines = ["| measure | build | target | unpinned (h2 · http/1.1) | pinned (h2 · http/1.1) "
             "| met |", "|---|---|---|---|---|---|"]
    for build in builds:
        measured = [f for (b, _, _), f in results.items() if b == build]
        met = "yes" if measured and all(ratio(f) <= TARGET_RATIO for f in measured) else "**no**"
        lines.append(f"| {IMAGES} × 100 KiB in one /upload, time ÷ the command line's "
                     f"| {report.BUILDS[build]} "
                     f"| ≤ {TARGET_RATIO:.2f} | "
                     + " | ".join(cell(build, mode, lambda f: f"{ratio(f):.2f}")
                                  for mode in report.MODES) + f" | {met} |")
    lines += ["", "The figures behind them (medians):", "",
              "| figure | build | unpinned (h2 · http/1.1) | pinned (h2 · http/1.1) |",
              "|---|---|---|---|"]
    for build in builds:
        lines += [
            row(f"{IMAGES} images, one /upload", build,
                lambda f: ms(statistics.median(f.server_many))),
            row(f"{IMAGES} images, the command line", build,
                lambda f: ms(statistics.median(f.command_many))),
            row("1 image, one /upload", build, lambda f: ms(statistics.median(f.server_one))),
            row("1 image, the command line", build,
                lambda f: ms(statistics.median(f.command_one))),
            row("POST /heartbeat on a new connection (the server's cost of a request)", build,
                lambda f: ms(statistics.median(f.heartbeat))),
            row("CPU time used idle", build,
                lambda f: f"{ms(f.idle_cpu_seconds)} in {f.idle_over:.0f} s"),
            row("resident memory idle (VmRSS) / peak (VmHWM)", build,
                lambda f: f"{mib(f.rss_kib)} / {mib(f.hwm_kib)}"),
        ]
    return "\n".join(lines)


def write_readme(readme: Path, table_text: str, machine_text: str) -> None:
    report.replace_section(readme, RESULTS_BEGIN, RESULTS_END,
                           f"{table_text}\n\nMeasured with `bench/run.sh`:\n\n{machine_text}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--release", help="the statically linked release binary, if built")
    parser.add_argument("binary")
    parser.add_argument("results", type=Path)
    args = parser.parse_args()
    effort = SMOKE if args.smoke else FULL
    machine = report.machine()
    scratch = harness.e2e_dir() / "serve-bench"
    images = []
    for index in range(IMAGES):
        image = scratch / "images" / f"image-{index:02}.png"
        image.parent.mkdir(parents=True, exist_ok=True)
        # An image's first bytes: the server uploads images only.
        image.write_bytes(b"\x89PNG\r\n\x1a\n" + os.urandom(IMAGE_SIZE - 8))
        images.append(image)
    subjects = {bench.DYNAMIC: args.binary}
    if args.release:
        subjects[bench.RELEASE] = args.release

    cpus = os.sched_getaffinity(0)
    results: dict[tuple[str, str, str], Figures] = {}
    placements = []
    with harness.Servers(fast_replies=True) as servers:
        for mode in report.MODES:
            placements.append(bench.place(servers, mode, cpus).replace("client", "clients"))
            for protocol, address in bench.PROTOCOLS.items():
                servers.hosts.point(harness.API_HOST, address)
                for build, binary in subjects.items():
                    name = f"{report.BUILDS[build]}-{mode}-{protocol}"
                    work = scratch / "".join(c if c.isalnum() else "-" for c in name)
                    results[(build, mode, protocol)] = measure(binary, images, effort, work)
        bench.place(servers, "unpinned", cpus)
    text = tables(results, list(subjects))
    (args.results / "serve.json").write_text(json.dumps(
        {" ".join(key): figures.__dict__ for key, figures in results.items()}, indent=1))
    if args.smoke:
        print("Smoke run of the server's benchmark: single runs, not measurements.")
    else:
        settings = "\n".join(f"- {placement} (the server beside the clients)"
                             for placement in placements)
        write_readme(HERE / "README.md", text, f"{machine}\n{settings}")
        print(f"serve_bench: results written to {HERE / 'README.md'}", file=sys.stderr)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
