"""Measures bfs-upload against the curl CLI on the loopback servers of the end-to-end tests.

Run inside tests/e2e/netns.sh (bench/run.sh does that):
    bench.py [--smoke] [--release RELEASE_BINARY] BINARY RESULTS_DIR

nginx answers the uploads itself, once it has read each whole body (harness.Servers with
fast_replies), so that both clients meet the same server and the server is not what is measured.
Every command is first run once and its output checked; then hyperfine times it (--export-json
into RESULTS_DIR) and /usr/bin/time -v gives the peak resident memory. Everything is measured
twice: unpinned (client and nginx free to share cores, as on a user's machine) and pinned
(nginx on one core, the clients on another). The release binary, when given, is timed in the
same rounds as the dynamic build and curl. The tables go to stdout; a full run (not --smoke)
also writes them into bench/README.md.
"""

from __future__ import annotations

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import harness  # noqa: E402
import report  # noqa: E402

TOKEN = "bench-sessdata-0d1e"
CSRF = "bench-csrf-77a2"
SMALL_IMAGES = 50
SMALL_SIZE = 100 << 10
LARGE_SIZE = 20 << 20
PROTOCOLS = {"h2": harness.FAST_ADDRESS, "http/1.1": harness.FAST_HTTP1_ADDRESS}
STORED_LINE = harness.FAST_IMAGE_URL.replace("http:", "https:", 1) + "\n"  # bfs-upload's line
# Where the clients would be told to find the trusted roots. Every command runs without them, so
# each finds its roots itself, as on a user's machine: with SSL_CERT_FILE set, the release binary
# parses that whole bundle at each run (some 20 ms), while the dynamic build ignores it.
ROOTS_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")


@dataclass(frozen=True)
class Timing:
    """hyperfine is run `rounds` times over the same commands, in turn forwards and backwards,
    a few runs each time, so that a burst of load on the machine meets every command alike;
    the medians are taken over the runs of all rounds."""

    rounds: int
    warmup: int  # per round
    runs: int  # per round


@dataclass(frozen=True)
class Effort:
    """How hard each measurement tries: a smoke run only checks that everything runs."""

    transfers: Timing
    reference: Timing  # the 50 curl processes: only a reference, and 30 times slower
    startup: Timing
    memory_runs: int
    buffer_runs: int  # of each way of making the body's buffer, in fresh processes


FULL = Effort(transfers=Timing(rounds=20, warmup=1, runs=2),
              reference=Timing(rounds=1, warmup=1, runs=5),
              startup=Timing(rounds=5, warmup=10, runs=40), memory_runs=5, buffer_runs=30)
ONCE = Timing(rounds=1, warmup=0, runs=1)
SMOKE = Effort(transfers=ONCE, reference=ONCE, startup=ONCE, memory_runs=1, buffer_runs=1)
DYNAMIC, RELEASE = report.DYNAMIC, report.RELEASE  # the subjects' names in hyperfine's JSON


# --- the commands compared ---


def bfs_command(binary: str, images: list[Path]) -> list[str]:
    return [binary, f"token={TOKEN}", f"csrf={CSRF}"] + [str(i) for i in images]


def curl_upload_args(image: Path) -> list[str]:
    """One upload with the curl CLI, as a user would write it."""
    return ["-b", f"SESSDATA={TOKEN}", "-F", "biz=article", "-F", f"csrf={CSRF}", "-F",
            f"file_up=@{image};type=application/octet-stream", harness.UPLOAD_URL]


def curl_chained(images: list[Path]) -> list[str]:
    """One curl process for all images: each upload after --next, one connection."""
    argv = ["curl", "-sS"]
    for index, image in enumerate(images):
        argv += (["--next", "-sS"] if index else []) + curl_upload_args(image)
    return argv


def shell(argv: list[str]) -> str:
    return shlex.join(argv)


def curl_each(images: list[Path]) -> str:
    """A curl process per image, from a shell loop (hyperfine subtracts the shell's start)."""
    args = [shlex.quote(arg) for arg in ["curl", "-sS"] + curl_upload_args(Path("IMAGE"))]
    one = " ".join('"file_up=@$f;type=application/octet-stream"' if "IMAGE" in arg else arg
                   for arg in args)
    files = " ".join(shlex.quote(str(i)) for i in images)
    return f"for f in {files}; do {one} || exit 1; done"


# --- running ---


def run_checked(argv: list[str], expected_stdout: str, expected_status: int = 0) -> None:
    """Runs the command once; its status and stdout must be the ones given ("" for stdout:
    anything but nothing)."""
    done = subprocess.run(argv, capture_output=True, timeout=300)
    out = done.stdout.decode("utf-8", "replace")
    right_output = out == expected_stdout if expected_stdout else out != ""
    if done.returncode != expected_status or not right_output:
        raise SystemExit(f"bench: unexpected result of {shlex.join(argv)[:200]}...\n"
                         f"status {done.returncode}\nstdout {out[:500]!r}\n"
                         f"stderr {done.stderr[:500]!r}")


def hyperfine(results: Path, name: str, timing: Timing, commands: dict[str, str],
              no_shell: bool = False, ignore_failure: bool = False) -> Path:
    """Times the commands; returns a JSON file in hyperfine's form whose results hold every
    run of every round, with each round's medians under "round_medians" (each round's own
    export is kept beside it)."""
    times: dict[str, list[float]] = {label: [] for label in commands}
    round_medians = []
    for round_number in range(timing.rounds):
        order = list(commands.items())
        order = order[::-1] if round_number % 2 else order
        out = results / f"{name}-round-{round_number + 1}.json"
        argv = ["hyperfine", "--style", "basic", "--warmup", str(timing.warmup), "--runs",
                str(timing.runs), "--export-json", str(out)]
        argv += ["-N"] if no_shell else []
        argv += ["-i"] if ignore_failure else []
        for label, command in order:
            argv += ["--command-name", label, command]
        subprocess.run(argv, check=True, stdout=sys.stderr)  # stdout is kept for the table
        results_of_round = json.loads(out.read_text())["results"]
        for result in results_of_round:
            times[result["command"]] += result["times"]
        round_medians.append({result["command"]: result["median"] for result in results_of_round})
    merged = results / f"{name}.json"
    merged.write_text(json.dumps({"results": [
        {"command": label, "median": statistics.median(values), "mean": statistics.fmean(values),
         "min": min(values), "max": max(values), "times": values,
         "command_line": commands[label]} for label, values in times.items()],
        "round_medians": round_medians}, indent=1))
    return merged


def peak_memory_kib(argv: list[str], runs: int, scratch: Path) -> int:
    """The median over `runs` of the "Maximum resident set size" of /usr/bin/time -v."""
    report_file = scratch / "time.txt"
    peaks = []
    for _ in range(runs):
        subprocess.run(["/usr/bin/time", "-v", "-o", str(report_file)] + argv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        for line in report_file.read_text().splitlines():
            if "Maximum resident set size" in line:
                peaks.append(int(line.rsplit(":", 1)[1]))
    return int(statistics.median(peaks))


def nginx_pids(servers: harness.Servers) -> list[int]:
    master = servers.nginx.process.pid
    children = Path(f"/proc/{master}/task/{master}/children").read_text().split()
    return [master] + [int(child) for child in children]


def place(servers: harness.Servers, mode: str, cpus: set[int]) -> str:
    """"pinned": nginx on the last of `cpus`, this process and all it starts on the first, so
    that client and server never take turns on one core (the runs vary far less). "unpinned":
    every process free to run on all of `cpus`, as on a user's machine. Says what it did."""
    if mode == "unpinned":
        for pid in nginx_pids(servers) + [0]:
            os.sched_setaffinity(pid, cpus)
        return f"unpinned: client and nginx free to use all {len(cpus)} CPUs"
    ordered = sorted(cpus)
    if len(ordered) < 2:
        return "pinned: not possible with one CPU, same as unpinned"
    for pid in nginx_pids(servers):
        os.sched_setaffinity(pid, {ordered[-1]})
    os.sched_setaffinity(0, {ordered[0]})
    return f"pinned: client on CPU {ordered[0]}, nginx on CPU {ordered[-1]}"


# --- the measurements ---


def make_inputs(directory: Path) -> tuple[list[Path], Path]:
    directory.mkdir(parents=True, exist_ok=True)
    small = []
    for index in range(SMALL_IMAGES):
        path = directory / f"image-{index:02}.png"
        path.write_bytes(os.urandom(SMALL_SIZE))
        small.append(path)
    large = directory / "large.png"
    large.write_bytes(os.urandom(LARGE_SIZE))
    return small, large


def log_entries_since(log: Path, mark: int, wanted: int) -> list[list[str]]:
    """The access log's entries after `mark`, split into fields. nginx writes an entry once
    the reply is out, so the last may come just after the client has ended: wait up to 5 s for
    `wanted` of them."""
    deadline = time.monotonic() + 5
    while True:
        with open(log, "rb") as file:
            file.seek(mark)
            entries = [line.split() for line in file.read().decode().splitlines()]
        if len(entries) >= wanted or time.monotonic() > deadline:
            return entries
        time.sleep(0.01)


def check_protocol(servers: harness.Servers, protocol: str, subjects: dict[str, str],
                   small: list[Path]) -> None:
    """Every client speaks the protocol meant, and bfs-upload uses one connection for all."""
    log = servers.work / "nginx-fast-access.log"
    wanted = "HTTP/2.0" if protocol == "h2" else "HTTP/1.1"
    for label, binary in subjects.items():
        mark = log.stat().st_size if log.exists() else 0
        run_checked(bfs_command(binary, small), STORED_LINE * len(small))
        entries = log_entries_since(log, mark, len(small))
        if len(entries) != len(small) or {(e[0], e[1]) for e in entries} != {
                (entries[0][0], wanted)}:
            raise SystemExit(f"bench: {label} did not use one {wanted} connection: {entries[:3]}")
    version = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_version}"] +
                             curl_upload_args(small[0]), capture_output=True, text=True)
    if version.stdout != {"h2": "2", "http/1.1": "1.1"}[protocol]:
        raise SystemExit(f"bench: curl spoke HTTP {version.stdout!r}, not {protocol}")


def measure_many(name: str, subjects: dict[str, str], small: list[Path], effort: Effort,
                 results: Path) -> list[Path]:
    """50 small images: bfs-upload, one chained curl, a curl per image (from a shell)."""
    run_checked(curl_chained(small), harness.FAST_REPLY * len(small))
    run_checked(["sh", "-c", curl_each(small)], harness.FAST_REPLY * len(small))
    commands = {label: shell(bfs_command(binary, small)) for label, binary in subjects.items()}
    commands["curl --next"] = shell(curl_chained(small))
    return [hyperfine(results, name, effort.transfers, commands, no_shell=True),
            hyperfine(results, f"{name}-curl-per-image", effort.reference,
                      {"curl per image": curl_each(small)})]


def measure_large(name: str, subjects: dict[str, str], large: Path, effort: Effort,
                  results: Path, scratch: Path) -> tuple[Path, dict[str, int]]:
    """One large image: the times of bfs-upload and curl, and their peak memory."""
    commands = {}
    argvs = {}
    for label, binary in subjects.items():
        argvs[label] = bfs_command(binary, [large])
        run_checked(argvs[label], STORED_LINE)
    argvs["curl"] = ["curl", "-sS"] + curl_upload_args(large)
    run_checked(argvs["curl"], harness.FAST_REPLY)
    commands = {label: shell(argv) for label, argv in argvs.items()}
    times = hyperfine(results, name, effort.transfers, commands, no_shell=True)
    memory = {label: peak_memory_kib(argv, effort.memory_runs, scratch)
              for label, argv in argvs.items()}
    (results / f"{name}-peak-memory-kib.json").write_text(json.dumps(memory))
    return times, memory


def measure_protocol(servers: harness.Servers, mode: str, protocol: str,
                     subjects: dict[str, str], small: list[Path], large: Path, effort: Effort,
                     results: Path, scratch: Path) -> report.ProtocolResults:
    servers.hosts.point(harness.API_HOST, PROTOCOLS[protocol])
    tag = f"{mode}-{protocol.replace('/', '')}"
    many = measure_many(f"{SMALL_IMAGES}-images-{tag}", subjects, small, effort, results)
    one, memory = measure_large(f"20MiB-{tag}", subjects, large, effort, results, scratch)
    return report.ProtocolResults(mode, protocol, many, one, memory)


def measure_startup(mode: str, subjects: dict[str, str], effort: Effort, results: Path) -> Path:
    commands = {}
    for label, binary in subjects.items():
        run_checked([binary], "", expected_status=2)  # the usage message
        commands[f"{label} (usage)"] = binary
    # `true` is the cost of starting any process here, which no program can go below.
    commands.update({"curl --version": "curl --version", "true": "true"})
    return hyperfine(results, f"startup-{mode}", effort.startup, commands, no_shell=True,
                     ignore_failure=True)


BUFFER_WAYS = {
    "string": "`std::string` resized (zero-filled), then read",
    "new": "uninitialised `new char[]`, then read",
    "plain": "anonymous mapping, 4 KiB pages",
    "populate": "anonymous mapping with `MAP_POPULATE`",
    "huge": "2 MiB-aligned mapping with `MADV_HUGEPAGE`",
    "huge-populate": "the same, then `MADV_POPULATE_WRITE`",
}


def measure_buffers(large: Path, small: Path, effort: Effort, scratch: Path,
                    results: Path) -> report.BufferResults:
    """Each way of making the body's buffer, reading the 20 MiB and a 100 KiB file into it:
    a fresh process per run, the ways in turn, so that load meets them alike."""
    program = scratch / "body_buffer"
    subprocess.run(["c++", "-O2", "-std=c++20", str(HERE / "body_buffer.cpp"), "-o",
                    str(program)], check=True)
    runs: dict[tuple[str, str], list[tuple[float, int]]] = {}
    for _ in range(effort.buffer_runs):
        for size, path in (("20 MiB", large), ("100 KiB", small)):
            for way in BUFFER_WAYS:
                done = subprocess.run([str(program), way, str(path)], capture_output=True,
                                      text=True, check=True)
                milliseconds, faults = done.stdout.split()
                runs.setdefault((way, size), []).append((float(milliseconds), int(faults)))
    medians = {f"{way} {size}": [statistics.median(r[0] for r in values),
                                 statistics.median(r[1] for r in values)]
               for (way, size), values in runs.items()}
    (results / "body-buffer.json").write_text(json.dumps(medians, indent=1))
    return report.BufferResults(BUFFER_WAYS, medians, thp_mode())


def thp_mode() -> str:
    try:
        return Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text().strip()
    except OSError:
        return "not available"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--release", help="the statically linked release binary, if built")
    parser.add_argument("binary")
    parser.add_argument("results", type=Path)
    args = parser.parse_args()
    effort = SMOKE if args.smoke else FULL
    for name in ROOTS_VARIABLES:  # inherited by hyperfine and everything it starts
        os.environ.pop(name, None)
    machine = report.machine()  # before the run: its load average is the one that matters
    scratch = harness.e2e_dir() / "bench"
    small, large = make_inputs(scratch / "images")
    args.results.mkdir(parents=True, exist_ok=True)
    subjects = {DYNAMIC: args.binary}
    if args.release:
        subjects[RELEASE] = args.release

    cpus = os.sched_getaffinity(0)  # before any pinning
    per_protocol = []
    startup = {}
    placements = []
    with harness.Servers(fast_replies=True) as servers:
        for protocol in PROTOCOLS:
            servers.hosts.point(harness.API_HOST, PROTOCOLS[protocol])
            check_protocol(servers, protocol, subjects, small)
        for mode in report.MODES:
            placements.append(place(servers, mode, cpus))
            per_protocol += [measure_protocol(servers, mode, protocol, subjects, small, large,
                                              effort, args.results, scratch)
                             for protocol in PROTOCOLS]
            startup[mode] = measure_startup(mode, subjects, effort, args.results)
        place(servers, "unpinned", cpus)
    buffers = measure_buffers(large, small[0], effort, scratch, args.results)

    tables = report.tables(per_protocol, startup, buffers, LARGE_SIZE,
                           release_measured=bool(args.release))
    if args.smoke:
        print("Smoke run: every case ran once and its output was right; the figures below are "
              "single runs, not measurements.")
    else:
        settings = "\n".join(f"- {placement}" for placement in placements)
        report.write_readme(HERE / "README.md", tables, f"{machine}\n{settings}")
        print(f"bench: results written to {HERE / 'README.md'}", file=sys.stderr)
    print(tables)
    return 0


if __name__ == "__main__":
    sys.exit(main())
