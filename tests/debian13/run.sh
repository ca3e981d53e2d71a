#!/usr/bin/env bash
# Builds bfs-upload on Debian 13 (trixie), with its toolchain and libcurl, and runs the
# end-to-end suite against that build, all inside a trixie root directory:
#   tests/debian13/run.sh [PYTEST-ARG...]   (as root on Debian; default: the whole suite)
#
# The root is made once by debootstrap (minbase) from the Debian mirror of this machine's apt
# sources, and kept outside the checkout for later runs: BFS_DEBIAN13_ROOT, by default
# ${XDG_CACHE_HOME:-~/.cache}/bfs-upload/debian13-root. Remove it to start afresh; its packages
# are brought up to date when it was last updated more than a week ago. Inside it the checkout
# is mounted read-only at /src, and the build goes to /build/bfs-upload, in the root itself.
# Every mount is made in a mount namespace of this script's own, and undone when it ends.
# Prints the Debian and libcurl versions and pytest's closing line; the exit status is pytest's.
set -euo pipefail

if [[ "${BFS_DEBIAN13_NAMESPACE:-}" != 1 ]]; then
  # What is mounted below can neither reach the machine's other processes nor outlive the run.
  BFS_DEBIAN13_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
unset BFS_DEBIAN13_NAMESPACE

checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
target=${BFS_DEBIAN13_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/bfs-upload/debian13-root}
suite=trixie
stage() { printf '=== debian13: %s (at %d s)\n' "$*" "$SECONDS" >&2; }
timings=()
timed() {  # NAME COMMAND...: runs the command and notes how long it took
  local name=$1 start=$SECONDS
  shift
  "$@"
  timings+=("$name $((SECONDS - start)) s")
}

# The Debian archive and its security archive as this machine's apt sources name them (so a
# local mirror is used where there is one), else Debian's own.
apt_source() {  # PATTERN: the first repository whose suite matches PATTERN
  # shellcheck disable=SC2016 # $(...) is apt's own field syntax
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
    awk -v pattern="$1" '$2 ~ pattern { print $1; exit }'
}
mirror=$(apt_source '^[a-z]+$')
security=$(apt_source '-security$')
mirror=${mirror:-http://deb.debian.org/debian/}
security=${security:-http://deb.debian.org/debian-security/}

in_root() {  # COMMAND...: runs it in the root, with a clean environment
  chroot "$target" /usr/bin/env -i -C /src PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@"
}

make_root() {
  "$checkout/scripts/require-packages.sh" debootstrap
  local partial="$target.partial"
  # A run that died left no mounts in it: they belonged to that run's namespace.
  rm -rf --one-file-system "$partial"
  mkdir -p "$partial"
  debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$partial.log" 2>&1 || {
    tail -n 20 "$partial.log" >&2
    echo "debian13: debootstrap failed; its log is $partial.log" >&2
    return 1
  }
  rm -f "$partial.log"
  cat >"$partial/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  rm -f "$partial/etc/apt/sources.list"
  # Installing a server must not start it: it would listen on this machine's network.
  printf '#!/bin/sh\nexit 101\n' >"$partial/usr/sbin/policy-rc.d"
  chmod 755 "$partial/usr/sbin/policy-rc.d"
  mkdir -p "$partial/src" "$partial/build"
  mv "$partial" "$target"
}

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount --recursive "${mounts[i]}" 2>/dev/null || umount --recursive --lazy "${mounts[i]}" || true
  done
  mounts=()
}
trap unmount_all EXIT
mount_in_root() {  # PATH-IN-ROOT MOUNT-ARG...
  local where="$target$1"
  shift
  mount "$@" "$where"
  mounts+=("$where")
}

mkdir -p "$(dirname "$target")"
exec {lock}>"$target.lock"
flock "$lock"  # one run at a time uses the root
if [[ ! -d "$target" ]]; then
  stage "making the root with debootstrap from $mirror"
  timed debootstrap make_root
fi

# The root a mount point of its own: unshare, which the suite runs, changes the propagation of /.
mount --bind "$target" "$target"
mounts+=("$target")
mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs -o ro,nosuid,nodev,noexec sysfs
mount_in_root /dev --rbind /dev
mount_in_root /run -t tmpfs -o mode=755,nosuid,nodev tmpfs
mkdir -p "$target/run/lock"
mount_in_root /src --bind "$checkout"
mount -o remount,bind,ro "$target/src"
cp -L /etc/resolv.conf "$target/etc/resolv.conf"

# Each step's output goes to a log in the root, shown when the step fails.
steps_log="$target/build/steps.log"
step() {  # NAME COMMAND...: runs the command quietly and notes how long it took
  local name=$1 start=$SECONDS status=0
  shift
  stage "$name"
  "$@" >"$steps_log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$steps_log" >&2
    echo "debian13: $name failed (status $status)" >&2
    exit "$status"
  fi
  timings+=("$name $((SECONDS - start)) s")
}

# A root last brought up to date more than a week ago is updated first.
stamp=$target/var/lib/bfs-upload-debian13-updated
if [[ -z $(find "$stamp" -mtime -7 2>/dev/null) ]]; then
  step "apt update" in_root /src/scripts/apt-get.sh update -q
  step "apt upgrade" in_root /src/scripts/apt-get.sh full-upgrade -y -q
  touch "$stamp"
fi
# What ./run builds with; the suite's own packages are installed by tests/e2e/run.sh.
step "build packages" in_root /src/scripts/require-packages.sh cmake ninja-build g++ \
  pkg-config libcurl4-openssl-dev zlib1g-dev libqrencode-dev libmicrohttpd-dev ca-certificates

build=/build/bfs-upload
step "configure" in_root cmake -S /src -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF
step "build" in_root nice -n 5 cmake --build "$build" --target bfs-upload -- -j2

stage "end-to-end suite"
log="$target/build/e2e.log"
status=0
start=$SECONDS
in_root /src/tests/e2e/run.sh "$build/bfs-upload" "$@" 2>&1 | tee "$log" || status=$?
timings+=("suite $((SECONDS - start)) s")

printf '\n=== debian13 summary\n'
printf 'Debian %s, %s\n' "$(cat "$target/etc/debian_version")" \
  "$(in_root g++ --version | head -n 1)"
in_root "$build/bfs-upload" --version | grep -E '^(libcurl|OpenSSL)' || true
grep -E '^(=+ )?([0-9]+ [a-z]+(, )?)+ in [0-9.]+s|no tests ran' "$log" | tail -n 1 || true
printf 'times:'
printf ' %s,' "${timings[@]}" | sed 's/,$/\n/'
exit "$status"
