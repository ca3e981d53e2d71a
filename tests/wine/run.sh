#!/usr/bin/env bash
# Tests the Windows build under wine:
#   tests/wine/run.sh path/to/bfs-upload.exe [PYTEST-ARG...]
#
# 1. The exe must import system DLLs only.
# 2. A fresh wine prefix (Windows 10) in a temporary directory, removed afterwards.
# 3. The unit tests, built for Windows beside the exe (bfs_unit_tests.exe, made by
#    scripts/build-windows.sh), run under wine: the console writer, the wide command line, file
#    reading, the memory pages, the credential-file rules and every pure rule, where they ship.
# 4. Two pytest sessions inside the end-to-end namespace (tests/e2e/run.sh), the program run
#    through wine.sh: the cases of this directory (command line, usage, files, console,
#    non-ASCII names in the form over HTTP/2), then the end-to-end suite's cases that can be
#    set up on Windows: form bytes, HTTP/2 and connection reuse, HTTP/1.1, the bad
#    certificates, replies, redirects, proxies, whole runs, faults of servers and files, early
#    replies, kept connections that the server closed or that allow no more streams, and how
#    callers start the program (closed standard streams, a key log variable, odd names).
# Extra arguments replace steps 3 and 4 with one session (e.g. a single test id).
# The report of every failing case (with the servers' logs) and the output of every session
# with a failure are kept in a directory named at the end (BFS_WINE_FAILURES chooses it).
# Installs wine when it is missing (Debian 12, as root). Fails when any session fails.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 path/to/bfs-upload.exe [PYTEST-ARG...]" >&2
  exit 2
fi
exe=$(realpath "$1")
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ ! -f $exe ]]; then
  echo "wine/run.sh: no program at $exe" >&2
  exit 2
fi

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "wine/run.sh: installing wine" >&2
  apt=$root/scripts/apt-get.sh
  "$apt" install -y -q wine wine64 >/dev/null ||
    { "$apt" update -q >/dev/null && "$apt" install -y -q wine wine64 >/dev/null; }
fi
"$root/scripts/require-packages.sh" binutils-mingw-w64-x86-64

echo "wine/run.sh: DLLs that $(basename "$exe") imports:"
system_dlls=(kernel32.dll msvcrt.dll advapi32.dll bcrypt.dll crypt32.dll secur32.dll ws2_32.dll
  user32.dll shell32.dll ole32.dll iphlpapi.dll normaliz.dll wldap32.dll)
# Compared in the shell: `printf ... | grep -q` would fail now and then under pipefail, when
# grep has found its line and gone before printf has written the rest (SIGPIPE).
is_system_dll() {
  local known
  for known in "${system_dlls[@]}"; do
    [[ ${1,,} == "$known" ]] && return 0
  done
  return 1
}
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
foreign=0
for dll in $imports; do
  echo "  $dll"
  is_system_dll "$dll" || { echo "    not a system DLL" >&2; foreign=1; }
done
((foreign == 0)) || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/bfs-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No prompts to install wine's Mono and Gecko: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Non-ASCII arguments reach the program only under a UTF-8 locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
failures=${BFS_WINE_FAILURES:-$(mktemp -d "${TMPDIR:-/tmp}/bfs-wine-failures.XXXXXX")}
mkdir -p "$failures"
export BFS_WINE_FAILURES=$failures
# wine with a fixed address layout: see wine.sh.
steady() { setarch "$(uname -m)" --addr-no-randomize "$@"; }
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
  # Kept only when something failed.
  rmdir "$failures" 2>/dev/null ||
    echo "wine/run.sh: the output of the failures is kept in $failures" >&2
}
trap cleanup EXIT

# wine's background services keep whatever output the first call of a prefix gave them, so it
# goes to a file, not to a pipe; the file is shown when the prefix cannot be made.
boot_prefix() {
  rm -rf "$WINEPREFIX"
  steady timeout 300 wineboot --init >"$work/boot.log" 2>&1 &&
    # Schannel offers ALPN (so HTTP/2) only from Windows 8.1 on; Debian's wine says Windows 7.
    steady timeout 120 wine winecfg -v win10 >>"$work/boot.log" 2>&1 &&
    # The prefix's wineserver must be gone before the namespace starts its own (see wine.sh).
    timeout 120 wineserver -w && [[ -f $WINEPREFIX/system.reg ]]
}

echo "wine/run.sh: making a wine prefix" >&2
started=$SECONDS
if ! boot_prefix; then
  cp "$work/boot.log" "$failures/boot-1.log"
  echo "wine/run.sh: wine could not make the prefix (log kept); once more" >&2
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  if ! boot_prefix; then
    cp "$work/boot.log" "$failures/boot-2.log"
    echo "wine/run.sh: wine could not make the prefix; its output:" >&2
    cat "$work/boot.log" >&2
    exit 1
  fi
fi
echo "wine/run.sh: prefix ready in $((SECONDS - started)) s" >&2

# The unit tests, outside the namespace (they need no network). Their output goes to a file, not
# a pipe (see boot_prefix); this prefix's wineserver is gone before the namespace starts its own.
run_unit_tests() {
  local tests=$1 log=$work/unit-tests.log status=0
  echo "wine/run.sh: the unit tests, $(basename "$tests")" >&2
  steady timeout 600 wine "$tests" --gtest_brief=1 >"$log" 2>&1 </dev/null || status=$?
  timeout 120 wineserver -w || true
  cat "$log"
  if ((status != 0)); then
    cp "$log" "$failures/unit-tests.log"
    echo "wine/run.sh: the unit tests failed (status $status)" >&2
  fi
  return "$status"
}

e2e=$root/tests/e2e
E2E_RUNNER=$(printf '%q' "$here/wine.sh")
export E2E_RUNNER
# The plugin that keeps the failing cases' reports.
export PYTHONPATH=$here${PYTHONPATH:+:$PYTHONPATH}
sessions=0
# A pytest session; its whole output is kept when it fails.
session() {
  local log=$failures/session-$((++sessions)).log status=0
  "$e2e/run.sh" "$exe" -p keep_failures "$@" 2>&1 | tee "$log" || status=$?
  ((status != 0)) || rm -f "$log"
  return "$status"
}
if [[ $# -gt 0 ]]; then
  session "$@"
  exit
fi
status=0
unit_tests=$(dirname "$exe")/bfs_unit_tests.exe
if [[ -f $unit_tests ]]; then
  run_unit_tests "$unit_tests" || status=$?
else
  echo "wine/run.sh: no unit-test exe beside $(basename "$exe") (scripts/build-windows.sh" \
    "builds it)" >&2
  status=1
fi
# Two sessions: this directory's cases start the servers with their own fixtures.
session "$here" || status=$?
# Left out: the cases marked posix_only, which cannot be set up on Windows (each mark says why).
e2e_cases=("$e2e/test_request.py" "$e2e/test_certificates.py" "$e2e/test_replies.py"
  "$e2e/test_redirects.py" "$e2e/test_proxies.py" "$e2e/test_run.py" "$e2e/test_faults.py"
  "$e2e/test_callers.py" "$e2e/test_early_replies.py" "$e2e/test_kept_connections.py"
  -m "not posix_only")
session "${e2e_cases[@]}" || status=$?
exit "$status"
