"""The benchmark's table of ratios, and the results section of bench/README.md."""

from __future__ import annotations

import datetime
import json
import os
import platform
import statistics
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

RESULTS_BEGIN = "<!-- results: written by bench/run.sh, do not edit by hand -->"
RESULTS_END = "<!-- end of results -->"
REPRODUCE = ("cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release\n"
             "cmake --build build-release --target bfs-upload\n"
             "bench/run.sh build-release/bfs-upload")


@dataclass
class ProtocolResults:
    protocol: str
    many: list[Path]  # hyperfine's JSON for the 50 small images
    one: Path  # hyperfine's JSON for the one large image
    memory_kib: dict[str, int]  # peak resident memory for the large image, by command name


def medians(*hyperfine_json: Path) -> dict[str, float]:
    """Median wall time in seconds, by command name, from one or more of hyperfine's JSON."""
    return {result["command"]: result["median"] for path in hyperfine_json
            for result in json.loads(path.read_text())["results"]}


@dataclass
class Row:
    measure: str
    target: str
    value: Callable[[ProtocolResults], float]
    shown: Callable[[float], str]
    met: Callable[[float], bool]


def ratio(value: float) -> str:
    return f"{value:.2f}"


def round_ratios(paths: list[Path], numerator: str, denominator: str) -> list[float]:
    """numerator ÷ denominator within each round that timed both."""
    ratios = []
    for path in paths:
        for times in json.loads(path.read_text()).get("round_medians", []):
            if numerator in times and denominator in times:
                ratios.append(times[numerator] / times[denominator])
    return ratios


def ratio_of(paths: Callable[[ProtocolResults], list[Path]], numerator: str,
             denominator: str) -> Callable[[ProtocolResults], float]:
    """The median of the ratios within rounds, where both commands were timed in the same
    rounds: runs close in time meet the same load. Else the ratio of the overall medians."""
    def value(results: ProtocolResults) -> float:
        ratios = round_ratios(paths(results), numerator, denominator)
        if ratios:
            return statistics.median(ratios)
        times = medians(*paths(results))
        return times[numerator] / times[denominator]
    return value


def extra_copies(large_size: int) -> Callable[[ProtocolResults], float]:
    """How many copies of the large file bfs-upload holds above curl's own peak."""
    def value(results: ProtocolResults) -> float:
        memory = results.memory_kib
        return (memory["bfs-upload"] - memory["curl"]) * 1024 / large_size
    return value


def rows(large_size: int) -> list[Row]:
    many, one = (lambda r: r.many), (lambda r: [r.one])
    return [
        Row("50 × 100 KiB, time: bfs-upload ÷ one curl process with `--next`", "≤ 1.00",
            ratio_of(many, "bfs-upload", "curl --next"), ratio, lambda v: v <= 1.0),
        Row("50 × 100 KiB, time: bfs-upload ÷ 50 curl processes", "(reference)",
            ratio_of(many, "bfs-upload", "curl per image"), ratio, lambda v: True),
        Row("20 MiB, time: bfs-upload ÷ curl", "≤ 1.10",
            ratio_of(one, "bfs-upload", "curl"), ratio, lambda v: v <= 1.1),
        Row("20 MiB, peak memory: bfs-upload ÷ curl", "(reference)",
            lambda r: r.memory_kib["bfs-upload"] / r.memory_kib["curl"], ratio,
            lambda v: True),
        Row("20 MiB, peak memory above curl's, in copies of the file", "≤ about 1",
            extra_copies(large_size), ratio, lambda v: v <= 1.1),
    ]


STARTUP_TARGET_MS = 10.0  # "low milliseconds"


def table(per_protocol: list[ProtocolResults], startup: Path, large_size: int) -> str:
    protocols = [r.protocol for r in per_protocol]
    lines = ["| measurement | target | " + " | ".join(protocols) + " | met |",
             "|---|---|" + "---|" * len(protocols) + "---|"]
    for row in rows(large_size):
        values = [row.value(results) for results in per_protocol]
        met = "yes" if all(row.met(v) for v in values) else "**no**"
        met = "" if row.target == "(reference)" else met
        lines.append(f"| {row.measure} | {row.target} | "
                     + " | ".join(row.shown(v) for v in values) + f" | {met} |")
    times = medians(startup)
    usage = times["bfs-upload (usage)"]
    blank = " | " * (len(protocols) - 1)
    met = "yes" if usage * 1000 <= STARTUP_TARGET_MS else "**no**"
    lines.append("| start-up on the usage path, median | low milliseconds | "
                 f"{usage * 1000:.1f} ms{blank} | {met} |")
    lines.append("| start-up on the usage path, above starting `true` | (reference) | "
                 f"+{(usage - times['true']) * 1000:.1f} ms{blank} |  |")
    lines.append("| start-up on the usage path, time: bfs-upload ÷ `curl --version` | "
                 f"(reference) | {ratio(usage / times['curl --version'])}{blank} |  |")
    return "\n".join(lines)


def first_line(argv: list[str]) -> str:
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    except OSError:
        return "?"
    return (done.stdout or done.stderr).splitlines()[0] if (done.stdout or done.stderr) else "?"


def curl_version() -> str:
    """The parts of `curl --version` that matter here: curl, libcurl, TLS and HTTP/2."""
    words = first_line(["curl", "--version"]).split()
    kept = words[:2] + [w for w in words[2:]
                        if w.split("/")[0] in ("libcurl", "OpenSSL", "nghttp2")]
    return " ".join(kept)


def cpu_model() -> Optional[str]:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return None


def machine() -> str:
    """What the numbers were measured on, as Markdown list items."""
    debian_file = Path("/etc/debian_version")
    debian = debian_file.read_text().strip() if debian_file.exists() else "?"
    items = [
        f"date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"machine: {os.cpu_count()} cores, {cpu_model() or 'unknown CPU'}, "
        f"Linux {platform.release()}, Debian {debian}",
        f"load average at the start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}",
        f"curl: {curl_version()}",
        f"server: {first_line(['nginx', '-v'])}, one worker, TLS on loopback",
        f"{first_line(['hyperfine', '--version'])}",
    ]
    return "\n".join(f"- {item}" for item in items)


def write_readme(readme: Path, table_text: str, machine_text: str) -> None:
    """Replaces the results section of the README (between its markers) with this run's."""
    section = (f"{RESULTS_BEGIN}\n{table_text}\n\nMeasured with:\n\n```sh\n{REPRODUCE}\n```\n\n"
               f"{machine_text}\n{RESULTS_END}")
    text = readme.read_text() if readme.exists() else ""
    if RESULTS_BEGIN in text and RESULTS_END in text:
        before = text.split(RESULTS_BEGIN, 1)[0]
        after = text.split(RESULTS_END, 1)[1]
        text = before + section + after
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + section + "\n"
    readme.write_text(text)
