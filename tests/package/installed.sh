#!/usr/bin/env bash
# Inside tests/e2e/netns.sh: installs the package with dpkg over private overlays of /usr and
# /var, then runs this directory's cases against the installed program.
#   installed.sh PACKAGE [PYTEST-ARG...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
package=$(realpath "$1")
shift

# Writes to /usr and /var (the files, dpkg's database and log, man-db's index) land in a tmpfs
# private to this mount namespace; the machine's own directories stay as they are.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bfs-package.XXXXXX")
mount -t tmpfs package-scratch "$scratch"
unmount() {
  umount --lazy /var /usr 2>/dev/null || true
  umount --lazy "$scratch" || true
  rmdir "$scratch"
}
trap unmount EXIT
for dir in usr var; do
  mkdir "$scratch/$dir" "$scratch/$dir.work"
  mount -t overlay "package-$dir" \
    -o "lowerdir=/$dir,upperdir=$scratch/$dir,workdir=$scratch/$dir.work" "/$dir"
done

# Minimal images tell dpkg to leave manual pages out; this test needs them.
dpkg --path-include='/usr/share/man/*' --path-include='/usr/share/doc/bfs-upload/*' \
  -i "$package"
[[ $(dpkg-query -W -f='${Status}' bfs-upload) == "install ok installed" ]]

set +e
"$here/../e2e/run.sh" /usr/bin/bfs-upload "${@:-$here}"
status=$?
set -e
exit "$status"
