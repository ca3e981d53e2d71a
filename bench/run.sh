#!/usr/bin/env bash
# Benchmarks bfs-upload against the curl CLI on loopback servers (nginx, HTTP/2 and HTTP/1.1):
#   bench/run.sh [--smoke] BINARY
# A full run times each case several times and writes the table of ratios into
# bench/README.md; --smoke runs everything once and only prints the table (for CI: it checks
# that every case runs, never the timings). hyperfine's JSON goes to BENCH_RESULTS (default: a
# new temporary directory, named at the end). Installs what is missing (Debian 12, as root).
set -euo pipefail

smoke=()
if [[ ${1:-} == --smoke ]]; then
  smoke=(--smoke)
  shift
fi
if [[ $# -ne 1 ]]; then
  echo "usage: $0 [--smoke] BINARY" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
binary=$(realpath "$1")
if [[ ! -x $binary ]]; then
  echo "bench/run.sh: no program at $binary" >&2
  exit 2
fi

# The servers of the end-to-end tests (all of them start), nginx's echo module for the fast
# replies, and the measuring tools.
"$root/scripts/require-packages.sh" hyperfine time curl nginx-light libnginx-mod-http-echo \
  tinyproxy microsocks openssl iproute2 util-linux ca-certificates python3

results=${BENCH_RESULTS:-$(mktemp -d "${TMPDIR:-/tmp}/bfs-bench.XXXXXX")}
mkdir -p "$results"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
"$root/tests/e2e/netns.sh" /usr/bin/python3 "$here/bench.py" "${smoke[@]}" "$binary" "$results"
echo "bench/run.sh: hyperfine's JSON is in $results" >&2
