#!/bin/bash
# Runs the end-to-end suite against a built program:
#   tests/e2e/run.sh BINARY [PYTEST-ARG...]   (default: the whole suite)
# Installs what the suite needs when it is missing (Debian 12 or 13, as root), then runs pytest
# inside a private network namespace (netns.sh). E2E_RUNNER, if set, is put before the binary
# (for example "wine"). The exit status is pytest's.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BINARY [PYTEST-ARG...]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary=$(realpath "$1")
shift
if [[ ! -f "$binary" ]]; then
  echo "run.sh: no program at $binary" >&2
  exit 2
fi

# Debian's Python, whatever else is first on PATH: python3-pytest belongs to it.
python=/usr/bin/python3

missing=()
need() {  # PACKAGE TEST...: the package is missing when the test fails
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
need nginx-light test -x /usr/sbin/nginx
need tinyproxy test -x /usr/bin/tinyproxy
need microsocks test -x /usr/bin/microsocks
need openssl test -x /usr/bin/openssl
need iproute2 test -x /usr/sbin/ip  # brings the namespace's loopback up
need util-linux test -x /usr/bin/unshare
need curl test -x /usr/bin/curl  # checks the servers themselves
need ca-certificates test -f /etc/ssl/certs/ca-certificates.crt
need python3-pytest "$python" -c "import pytest"
need python3-h2 "$python" -c "import h2"  # a scriptable HTTP/2 server (h2_peer.py)
need nodejs test -x /usr/bin/node  # an editor-like parent (test_output.py)
need python3-pyte "$python" -c "import pyte"  # a terminal's screen (test_progress.py)
need python3-pil "$python" -c "import PIL"
need zbar-tools test -x /usr/bin/zbarimg
need strace test -x /usr/bin/strace  # holds one login at a chosen call (test_login.py)
# Desktop clipboards (test_clipboard.py): X11 under Xvfb, Wayland under a headless sway.
need xvfb test -x /usr/bin/Xvfb
need xclip test -x /usr/bin/xclip
need wl-clipboard test -x /usr/bin/wl-paste
need sway test -x /usr/bin/sway
need chromium test -x /usr/bin/chromium  # a hostile page in a real browser (test_serve_browser.py)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "run.sh: installing ${missing[*]}" >&2
  apt=$here/../../scripts/apt-get.sh
  install() { "$apt" install -y --no-install-recommends "${missing[@]}" >/dev/null; }
  install || { "$apt" update >/dev/null && install; }
fi

# With no pytest arguments, the whole suite; otherwise they choose (paths, -k, ...).
# Temporary files go under E2E_DIR, which netns.sh removes afterwards.
[[ $# -gt 0 ]] || set -- "$here"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
E2E_BINARY="$binary" exec "$here/netns.sh" sh -c \
  'dir=$1; shift; exec "$0" -m pytest -q -c "$dir/pytest.ini" --rootdir "$dir" \
     --basetemp "$E2E_DIR/pytest" "$@"' "$python" "$here" "$@"
