#!/usr/bin/env bash
# Tests the Debian package: builds the package (scripts/build-deb.sh: refused without a
# maintainer, then built with a test identity), checks the manual page it configured with groff,
# checks the package with lintian (any error fails; every tag is printed), then
# installs it with dpkg inside the end-to-end namespace, where /usr and /var are overlays that
# vanish with it, and runs the cases of this directory against the installed program and page.
#   tests/package/run.sh [--package FILE.deb] [PYTEST-ARG...]
# With --package, a package that scripts/build-deb.sh built already (with DEBFULLNAME="bfs-upload
# tests" and DEBEMAIL=tests@example.org) is tested instead of building it again.
# Run as root on Debian 12. The machine's own package state is never changed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

# The tools here, and what tests/e2e/run.sh needs: the namespace has no network to fetch it.
"$root/scripts/require-packages.sh" lintian groff-base man-db dpkg-dev \
  nginx-light tinyproxy microsocks openssl iproute2 util-linux curl ca-certificates python3-pytest

# Without a maintainer the package is not built, and the message says what to set.
status=0
message=$(env -u DEBFULLNAME DEBEMAIL=tests@example.org "$root/scripts/build-deb.sh" 2>&1) ||
  status=$?
if ((status == 0)) || [[ $message != *DEBFULLNAME*DEBEMAIL* ]]; then
  printf 'package/run.sh: build-deb.sh without DEBFULLNAME gave status %s and:\n%s\n' \
    "$status" "$message" >&2
  exit 1
fi

# The maintainer of the packages built here: a test identity, never handed out.
export DEBFULLNAME="bfs-upload tests" DEBEMAIL=tests@example.org
if [[ ${1:-} == --package ]]; then
  package=$(realpath "$2")
  shift 2
else
  package=$("$root/scripts/build-deb.sh" | tail -n 1)
fi
maintainer=$(dpkg-deb --field "$package" Maintainer)
if [[ $maintainer != "bfs-upload tests <tests@example.org>" ]]; then
  echo "package/run.sh: the package's maintainer is \"$maintainer\", not the test identity" >&2
  exit 1
fi
echo "package/run.sh: built $package" >&2

echo "package/run.sh: checking the manual page" >&2
page=$(dirname "$package")/doc/bfs-upload.1  # as the build configured it, with its version
for device in ps utf8; do  # a typesetter and a terminal
  warnings=$(groff -man -ww -z -T"$device" "$page" 2>&1)
  if [[ -n $warnings ]]; then
    printf 'package/run.sh: groff -T%s warns about %s:\n%s\n' "$device" "$page" "$warnings" >&2
    exit 1
  fi
done
dpkg-deb --info "$package"
dpkg-deb --contents "$package"

echo "package/run.sh: lintian" >&2
lintian --fail-on error --display-info --display-experimental --pedantic --tag-display-limit 0 \
  "$package"
echo "package/run.sh: lintian found no error" >&2

host_state() {  # what must be the same before and after: the package's record and its program
  dpkg-query -W -f='${Status} ${Version}\n' bfs-upload 2>/dev/null || true
  ls -l /usr/bin/bfs-upload 2>/dev/null || true
}
before=$(host_state)
status=0
"$root/tests/e2e/netns.sh" "$here/installed.sh" "$package" "$@" || status=$?
if [[ $(host_state) != "$before" ]]; then
  echo "package/run.sh: the package state of this machine changed" >&2
  exit 1
fi
exit "$status"
