#!/bin/bash
# Runs the portability test of the release binary: it uploads from a root directory that holds
# nothing but itself, /etc/hosts, /etc/resolv.conf and a CA bundle where Fedora keeps it, and
# fails with a certificate error without the bundle. Uses the end-to-end suite's servers and
# private namespace (tests/e2e/run.sh):
#   tests/release/run.sh BINARY
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../e2e/run.sh" "$1" "$here"
