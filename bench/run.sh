#!/usr/bin/env bash
# Benchmarks bfs-upload against the curl CLI on loopback servers (nginx, HTTP/2 and HTTP/1.1),
# then its image server (bfs-upload serve) against its command line (serve_bench.py):
#   bench/run.sh [--smoke] [BINARY [RELEASE_BINARY]]
# With no binary named, builds both first: the dynamic build in build-bench/ (CMake, Release)
# and, when scripts/build-release.sh is there, the static release binary
# build-release/bfs-upload. RELEASE_BINARY is timed in the same rounds as BINARY; without it
# its rows say "not measured". Each measurement is made unpinned (client and nginx free to
# share cores, as on a user's machine) and pinned (each on its own core).
# A full run writes the tables into bench/README.md; --smoke runs everything once and only
# prints them (for CI: it checks that every case runs, never the timings). hyperfine's JSON
# goes to BENCH_RESULTS (default: a new temporary directory, named at the end). Installs what
# is missing (Debian 12, as root).
set -euo pipefail

smoke=()
if [[ ${1:-} == --smoke ]]; then
  smoke=(--smoke)
  shift
fi
if [[ $# -gt 2 ]]; then
  echo "usage: $0 [--smoke] [BINARY [RELEASE_BINARY]]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

# The servers of the end-to-end tests (all of them start), nginx's echo module for the fast
# replies, the measuring tools, a compiler for the buffer measurement, and pytest, which the
# end-to-end tests' server fixture (serve_fixture.py) imports with their credentials.
"$root/scripts/require-packages.sh" hyperfine time curl nginx-light libnginx-mod-http-echo \
  tinyproxy microsocks openssl iproute2 util-linux ca-certificates python3 python3-pytest g++

if [[ $# -eq 0 ]]; then
  "$root/scripts/require-packages.sh" cmake ninja-build pkg-config libcurl4-openssl-dev \
    libqrencode-dev libmicrohttpd-dev
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$root/build-bench" --target bfs-upload >&2
  set -- "$root/build-bench/bfs-upload"
  if [[ -x $root/scripts/build-release.sh ]]; then
    "$root/scripts/build-release.sh" >&2
    set -- "$1" "$root/build-release/bfs-upload"
  else
    echo "bench/run.sh: no scripts/build-release.sh: the release rows stay empty" >&2
  fi
fi

release=()
for binary in "$@"; do
  if [[ ! -x $binary ]]; then
    echo "bench/run.sh: no program at $binary" >&2
    exit 2
  fi
done
if [[ $# -eq 2 ]]; then
  release=(--release "$(realpath "$2")")
fi

results=${BENCH_RESULTS:-$(mktemp -d "${TMPDIR:-/tmp}/bfs-bench.XXXXXX")}
mkdir -p "$results"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
"$root/tests/e2e/netns.sh" /usr/bin/python3 "$here/bench.py" "${smoke[@]}" "${release[@]}" \
  "$(realpath "$1")" "$results"
# The image server (bfs-upload serve) against the command line, on the same servers.
"$root/tests/e2e/netns.sh" /usr/bin/python3 "$here/serve_bench.py" "${smoke[@]}" \
  "${release[@]}" "$(realpath "$1")" "$results"
echo "bench/run.sh: hyperfine's JSON is in $results" >&2
