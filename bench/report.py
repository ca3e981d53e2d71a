"""The benchmark's tables, and the results section of bench/README.md."""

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
REPRODUCE = "bench/run.sh  # builds build-bench/bfs-upload and build-release/bfs-upload first"

MODES = ("unpinned", "pinned")  # the user's machine first
DYNAMIC = "bfs-upload"
RELEASE = "bfs-upload (release)"
BUILDS = {DYNAMIC: "dynamic", RELEASE: "release (static)"}
NOT_MEASURED = "—"


@dataclass
class ProtocolResults:
    mode: str
    protocol: str
    many: list[Path]  # hyperfine's JSON for the 50 small images
    one: Path  # hyperfine's JSON for the one large image
    memory_kib: dict[str, int]  # peak resident memory for the large image, by command name


@dataclass
class BufferResults:
    ways: dict[str, str]  # way → how it is made
    medians: dict[str, list[float]]  # "way size" → [milliseconds, page faults]
    thp_mode: str  # /sys/kernel/mm/transparent_hugepage/enabled


def medians(*hyperfine_json: Path) -> dict[str, float]:
    """Median wall time in seconds, by command name, from one or more of hyperfine's JSON."""
    return {result["command"]: result["median"] for path in hyperfine_json
            for result in json.loads(path.read_text())["results"]}


def round_ratios(paths: list[Path], numerator: str, denominator: str) -> list[float]:
    """numerator ÷ denominator within each round that timed both."""
    ratios = []
    for path in paths:
        for times in json.loads(path.read_text()).get("round_medians", []):
            if numerator in times and denominator in times:
                ratios.append(times[numerator] / times[denominator])
    return ratios


def ratio(paths: list[Path], numerator: str, denominator: str) -> float:
    """The median of the ratios within rounds, where both commands were timed in the same
    rounds: runs close in time meet the same load. Else the ratio of the overall medians."""
    ratios = round_ratios(paths, numerator, denominator)
    if ratios:
        return statistics.median(ratios)
    times = medians(*paths)
    return times[numerator] / times[denominator]


# --- the rows ---

# A value for one build in one setting: from the results of each protocol, or of start-up.
Value = Callable[[str, ProtocolResults], float]


@dataclass
class Target:
    measure: str
    target: str
    value: Value
    shown: Callable[[float], str]
    met: Callable[[float], bool]
    per_protocol: bool = True
    only_release: bool = False  # the target is the release binary's; the dynamic row is shown


def fixed(value: float) -> str:
    return f"{value:.2f}"


def mib(value: float) -> str:
    return f"{value:+.1f} MiB"


def targets(large_size: int) -> list[Target]:
    allowed_mib = large_size / (1 << 20) + 4
    return [
        Target("20 MiB, time ÷ curl", "≤ 0.90",
               lambda build, r: ratio([r.one], build, "curl"), fixed, lambda v: v <= 0.9),
        Target("50 × 100 KiB, time ÷ one curl with `--next`", "≤ 0.60",
               lambda build, r: ratio(r.many, build, "curl --next"), fixed, lambda v: v <= 0.6),
        Target("start-up (usage path), time ÷ `curl --version`", "≤ 0.30",
               lambda build, startup: ratio([startup], f"{build} (usage)", "curl --version"),
               fixed, lambda v: v <= 0.3, per_protocol=False, only_release=True),
        Target("20 MiB, peak memory above curl's", f"≤ {mib(allowed_mib)} (1 file + 4 MiB)",
               lambda build, r: (r.memory_kib[build] - r.memory_kib["curl"]) / 1024, mib,
               lambda v: v <= allowed_mib),
    ]


def target_table(per_protocol: list[ProtocolResults], startup: dict[str, Path],
                 large_size: int, builds: list[str]) -> str:
    protocols = list(dict.fromkeys(r.protocol for r in per_protocol))
    lines = ["| measure | build | target | " +
             " | ".join(f"{mode} ({' · '.join(protocols)})" for mode in MODES) + " | met |",
             "|---|---|---|" + "---|" * len(MODES) + "---|"]
    for target in targets(large_size):
        for build in (DYNAMIC, RELEASE):
            goal = target.target
            if target.only_release and build == DYNAMIC:
                goal = "(reference: the target is the release binary's)"
            if build not in builds:
                cells = [NOT_MEASURED] * len(MODES)
                met = "not measured: no release binary"
            else:
                values, cells = [], []
                for mode in MODES:
                    if target.per_protocol:
                        row = [target.value(build, r) for r in per_protocol if r.mode == mode]
                    else:
                        row = [target.value(build, startup[mode])]
                    values += row
                    cells.append(" · ".join(target.shown(v) for v in row))
                met = "yes" if all(target.met(v) for v in values) else "**no**"
                met = "" if goal.startswith("(reference") else met
            lines.append(f"| {target.measure} | {BUILDS[build]} | {goal} | " +
                         " | ".join(cells) + f" | {met} |")
    return "\n".join(lines)


def reference_table(per_protocol: list[ProtocolResults], startup: dict[str, Path],
                    large_size: int, builds: list[str]) -> str:
    """Figures behind the ratios, for a reader who wants them; no targets."""
    protocols = list(dict.fromkeys(r.protocol for r in per_protocol))
    lines = ["| figure | build | " +
             " | ".join(f"{mode} ({' · '.join(protocols)})" for mode in MODES) + " |",
             "|---|---|" + "---|" * len(MODES)]

    def row(figure: str, build: str, cell: Callable[[str], str]) -> None:
        cells = [cell(mode) if build in builds else NOT_MEASURED for mode in MODES]
        lines.append(f"| {figure} | {BUILDS[build]} | " + " | ".join(cells) + " |")

    def per_mode(value: Callable[[ProtocolResults], str]) -> Callable[[str], str]:
        return lambda mode: " · ".join(value(r) for r in per_protocol if r.mode == mode)

    for build in (DYNAMIC, RELEASE):
        row("50 × 100 KiB, time ÷ 50 curl processes", build,
            per_mode(lambda r, b=build: fixed(ratio(r.many, b, "curl per image"))))
    for build in (DYNAMIC, RELEASE):
        row("20 MiB, peak resident memory", build,
            per_mode(lambda r, b=build: f"{r.memory_kib[b] / 1024:.1f} MiB"))
    curl_memory = per_mode(lambda r: f"{r.memory_kib['curl'] / 1024:.1f} MiB")
    lines.append("| 20 MiB, peak resident memory | curl | " +
                 " | ".join(curl_memory(mode) for mode in MODES) + " |")
    for build in (DYNAMIC, RELEASE):
        row("start-up (usage path), median", build,
            lambda mode, b=build: f"{medians(startup[mode])[f'{b} (usage)'] * 1000:.1f} ms")
    for command in ("curl --version", "true"):
        lines.append(f"| start-up, median | `{command}` | " + " | ".join(
            f"{medians(startup[mode])[command] * 1000:.1f} ms" for mode in MODES) + " |")
    return "\n".join(lines)


def buffer_table(buffers: BufferResults) -> str:
    lines = ["| how the body's buffer is made | 20 MiB: time | page faults | "
             "100 KiB: time | page faults |", "|---|---|---|---|---|"]
    for way, description in buffers.ways.items():
        cells = []
        for size in ("20 MiB", "100 KiB"):
            milliseconds, faults = buffers.medians[f"{way} {size}"]
            cells += [f"{milliseconds:.2f} ms", f"{faults:.0f}"]
        lines.append(f"| {description} | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append(f"Transparent huge pages here: `{buffers.thp_mode}`.")
    return "\n".join(lines)


def tables(per_protocol: list[ProtocolResults], startup: dict[str, Path],
           buffers: BufferResults, large_size: int, release_measured: bool) -> str:
    builds = [DYNAMIC] + ([RELEASE] if release_measured else [])
    return "\n\n".join([
        "Targets (each a median of ratios within rounds; h2 · http/1.1 in each cell):",
        target_table(per_protocol, startup, large_size, builds),
        "The figures behind them:",
        reference_table(per_protocol, startup, large_size, builds),
        "Making the body's buffer and reading the file into it (medians of fresh processes):",
        buffer_table(buffers)])


# --- the machine ---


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
    replace_section(readme, RESULTS_BEGIN, RESULTS_END,
                    f"{table_text}\n\nMeasured with:\n\n```sh\n{REPRODUCE}\n```\n\n{machine_text}")


def replace_section(readme: Path, begin: str, end: str, content: str) -> None:
    """Puts `content` between the markers `begin` and `end` of the README, or appends it with
    them when they are not there yet."""
    section = f"{begin}\n{content}\n{end}"
    text = readme.read_text() if readme.exists() else ""
    if begin in text and end in text:
        text = text.split(begin, 1)[0] + section + text.split(end, 1)[1]
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + section + "\n"
    readme.write_text(text)
