#!/usr/bin/env bash
# Runs a Windows program under wine for the tests (their E2E_RUNNER):
#   tests/wine/wine.sh PROGRAM.exe [ARG...]
# Inside a test namespace (tests/e2e/netns.sh), the first call starts a wineserver that lasts
# as long as the namespace. It has to be started in there: wine's sockets are opened by the
# wineserver, in its own network namespace. And it is started quietly: wine's background
# services inherit the output of the call that starts them, and a caller that captures a
# program's output would wait for them to end.
set -euo pipefail
started=${E2E_DIR:?run inside tests/e2e/netns.sh}/wineserver-started
if [[ ! -e $started ]]; then
  timeout 60 wineserver -p </dev/null >/dev/null 2>&1
  timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  : >"$started"
fi
exec wine "$@"
