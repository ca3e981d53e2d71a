#!/usr/bin/env bash
# Runs a Windows program under wine for the tests (their E2E_RUNNER):
#   tests/wine/wine.sh PROGRAM.exe [ARG...]
# Inside a test namespace (tests/e2e/netns.sh), the first call starts a wineserver that lasts
# as long as the namespace. It has to be started in there: wine's sockets are opened by the
# wineserver, in its own network namespace. And it is started quietly: wine's background
# services inherit the output of the call that starts them, and a caller that captures a
# program's output would wait for them to end.
#
# wine runs with the address space laid out without randomness (setarch --addr-no-randomize).
# Debian's wine has no preloader to reserve the addresses Windows programs expect, and its
# loader is a fixed-address binary whose heap Linux starts anywhere in the 1 GiB above it: about
# once in a thousand starts the heap covers the page Windows keeps at 0x7ffe0000, and wine ends
# with status 1 before the program starts, saying why only in a message WINEDEBUG=-all hides.
# Without randomness the heap starts right after the loader, 48 MiB below that page.
set -euo pipefail
steady=(setarch "$(uname -m)" --addr-no-randomize)
started=${E2E_DIR:?run inside tests/e2e/netns.sh}/wineserver-started
if [[ ! -e $started ]]; then
  timeout 60 wineserver -p </dev/null >/dev/null 2>&1
  "${steady[@]}" timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  : >"$started"
fi
exec "${steady[@]}" wine "$@"
