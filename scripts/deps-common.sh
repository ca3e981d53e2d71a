# shellcheck shell=bash
# Shared by the scripts that build static libraries from Debian's source packages; sourced, not
# run. The sourcing script defines say() for its progress lines.
#
# How a dependency prefix is cached: every input that can change what is built goes into a key
# (key_add): the exact Debian versions (with their revision) of the source packages built and
# of the -dev packages compiled against, the compilers' versions, and a hash of each patch file
# and of the build scripts. The prefix is named by a hash of the key, so a new Debian revision,
# a changed patch line or a new compiler gives a new prefix, built from scratch; an unchanged
# key finds its complete prefix and does no work. One lock per cache folder (lock_cache) makes
# a second build started at the same time wait for the first and then reuse its prefix.

deps_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# ---- steps and their log

# Standard error as it was: a step's own output goes to the log, and this is how a step still
# tells the user something.
exec {deps_stderr}>&2

# Runs a step with its output in $log; on failure shows the log's end and stops.
step() {
  local name=$1
  shift
  say "$name"
  # Not under `if`: there errexit would be off inside the step.
  set +e
  (set -e; "$@") >>"$log" 2>&1
  local status=$?
  set -e
  if ((status != 0)); then
    say "$name failed; the end of $log:"
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# ---- the lock

# Takes the lock of a cache folder for as long as the calling script runs. A build of the same
# libraries that is already running is waited for; then its prefix is found complete.
lock_cache() {
  local cache=$1
  mkdir -p "$cache"
  exec {deps_lock_fd}>"$cache/lock"
  if ! flock --nonblock "$deps_lock_fd"; then
    say "another build of these libraries is running; waiting for it to finish"
    flock "$deps_lock_fd"
  fi
}

# ---- versions

# apt-get source needs apt's index of source packages. When it has none, the script adds a
# deb-src twin of Debian's entry and updates apt's lists: a change to the machine, so it is a
# step of its own, announced before it is made.
ensure_source_index() {
  # Under the lock of scripts/apt-get.sh (apt-get is run directly below, as this process holds
  # it): the other static build may be adding the same entry, or updating the lists, meanwhile.
  local apt_lock
  exec {apt_lock}>/run/lock/bfs-upload-apt.lock
  flock "$apt_lock"
  ensure_source_index_locked
  exec {apt_lock}>&-
}

ensure_source_index_locked() {
  # Not a pipe: under pipefail, apt-cache would fail with SIGPIPE once grep -q has its line.
  grep -q '^Package: curl$' < <(apt-cache showsrc curl 2>/dev/null) && return 0
  local sources=/etc/apt/sources.list.d/debian.sources
  local twin=/etc/apt/sources.list.d/debian-src.sources
  if [[ ! -f $twin ]]; then
    if [[ ! -f $sources ]]; then
      say "apt has no index of source packages, and there is no $sources to copy as a deb-src"
      say "entry: add a deb-src entry for Debian's archive by hand and run apt-get update"
      exit 1
    fi
    say "step: apt has no index of source packages; adding $twin (a deb-src copy of"
    say "      $sources) and updating apt's lists"
    sed 's/^Types:.*/Types: deb-src/' "$sources" >"$twin"
  else
    say "step: updating apt's lists, for the index of source packages in $twin"
  fi
  apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
}

# The newest version of a source package in apt's index, with its Debian revision
# ("7.88.1-10+deb12u12"): the version that is fetched, pinned, and named in the key.
source_version() {
  local package=$1 version newest=
  while read -r version; do
    if [[ -z $newest ]] || dpkg --compare-versions "$version" gt "$newest"; then
      newest=$version
    fi
  done < <(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p')
  if [[ -z $newest ]]; then
    say "apt knows no source package $package"
    return 1
  fi
  echo "$newest"
}

# The installed version of a binary package, with its revision.
installed_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# "1:1.2.13.dfsg-1" -> "1.2.13.dfsg": the upstream part of a Debian version.
upstream_of() {
  local version=${1#*:}
  echo "${version%-*}"
}

# Stops unless a Debian version is of the upstream release that the build options and patches
# were made for: a new upstream release is a change to review, not one to take silently.
expect_upstream() {
  local package=$1 version=$2 upstream=$3
  if [[ $(upstream_of "$version") != "$upstream" ]]; then
    say "Debian's source of $package is $version, not of $upstream: check the build options"
    say "and patches against it, then update the upstream version in $(basename "$0")"
    exit 1
  fi
}

# ---- the key

deps_key=""
# Adds one line, "what: value", to the key.
key_add() {
  deps_key+="$1: $2"$'\n'
}
# Adds the hash of each file given.
key_add_files() {
  local file
  for file in "$@"; do
    key_add "${file#"$deps_root"/}" "$(sha256sum <"$file" | cut -c1-64)"
  done
}
# The first line of a tool's --version, as the compilers and CMake print it.
key_add_tool() {
  key_add "$1" "$("$1" --version | sed -n 1p)"
}
# Names the prefix: a readable part, then 16 hex digits of the key's hash.
key_hash() {
  printf '%s' "$deps_key" | sha256sum | cut -c1-16
}

# ---- sources and patches

# Fetches a source package at exactly `version` into `download` and unpacks it, with Debian's
# own patches applied, into `dest`. Prints nothing; the caller runs it as a step.
fetch_source() {
  local package=$1 version=$2 download=$3 dest=$4
  local dsc=$download/${package}_${version#*:}.dsc
  mkdir -p "$download"
  local status=0
  (cd "$download" && apt-get source --download-only "$package=$version") || status=$?
  if ((status == 0)); then
    dpkg-source -x "$dsc" "$dest"
    return
  fi
  # A Debian mirror may lack the packaging part (debian.tar.xz) of a source package whose .dsc
  # and upstream tarball it has. Then the upstream tarball is used alone, checked against the
  # .dsc's SHA-256 first, and only for a package whose Debian part patches nothing that is
  # built here (deps_upstream_only lists them, the sourcing script says why).
  [[ -f $dsc && " ${deps_upstream_only:-} " == *" $package "* ]] || return "$status"
  local sum name tarball=
  while read -r sum _ name; do
    if [[ $name == *.orig.tar.* && -f $download/$name ]]; then
      echo "$sum  $download/$name" | sha256sum --check --strict >&2 || return 1
      tarball=$download/$name
    fi
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ //p' "$dsc")
  [[ -n $tarball ]] || return "$status"
  say "the mirror lacks the Debian part of $package $version; using its upstream tarball" \
    "alone, checked against the .dsc" 2>&"$deps_stderr"
  mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" --strip-components=1
}

# The patch files of a library, in file-name order.
patch_files() {
  compgen -G "$deps_root/scripts/patches/$1/*.patch" | LC_ALL=C sort || true
}

# Applies the patch files of a library in file-name order, each exactly: with no fuzz, so a
# context line that moved or changed stops the build (a patch that goes in at another line
# number is still exact, and patch says so in the log).
apply_patches() {
  local library=$1 dir=$2 file
  while read -r file; do
    [[ -n $file ]] || continue
    echo "applying ${file#"$deps_root"/}"
    if ! patch -d "$dir" -p1 --fuzz=0 --batch --no-backup-if-mismatch --reject-file=- \
      -i "$file"; then
      echo "${file#"$deps_root"/} no longer applies exactly to $library; update it" >&2
      return 1
    fi
  done < <(patch_files "$library")
}

# ---- the prefix

# Sets prefix, work and log for a cache folder from the key, writes nothing. `name` is the
# readable part of the prefix's name.
choose_prefix() {
  local cache=$1 name=$2
  prefix=$cache/$name-$(key_hash)
  work=$cache/work
  log=$work/build.log
}

# Marks a built prefix complete, with its key and the Debian versions of what it holds
# (debian-versions: "library-name debian-version" lines, read by CMake for --version).
finish_prefix() {
  printf '%s' "$deps_key" >"$prefix/key"
  printf '%s' "$1" >"$prefix/debian-versions"
  touch "$prefix/.complete"
  rm -rf "$work"
}
