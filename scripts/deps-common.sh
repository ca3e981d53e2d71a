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
#
# What is built is Debian's newest: each build updates apt's lists (update_apt_lists), takes
# the newest source revision (source_version) and brings the -dev packages up to apt's
# candidate (install_newest), so a security revision of OpenSSL or nghttp2 reaches the
# libraries with the next build, not after someone upgrades the machine by hand.
#
# The cache folders are outside the clone (deps_cache_folder), shared by every clone on the
# machine: a fresh clone with the same inputs has the same key, so it finds the prefix built.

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

# ---- the cache folder and its lock

# Prints the cache folder `name` (release-deps, windows-deps), made if missing:
# $BFS_DEPS_CACHE/name, by default under the user's cache directory.
deps_cache_folder() {
  local base=${BFS_DEPS_CACHE:-}
  if [[ -z $base ]]; then
    base=${XDG_CACHE_HOME:-${HOME:?neither HOME nor BFS_DEPS_CACHE is set}/.cache}/bfs-upload
  fi
  mkdir -p "$base/$1"
  (cd "$base/$1" && pwd)
}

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

# ---- apt

# The lock of scripts/apt-get.sh. The Windows and the release build run side by side (./test),
# and other scripts install packages meanwhile: what changes apt's lists or the installed
# packages holds it alone, what only reads them (apt-cache, apt-get source) shares it, so that
# no read meets lists half replaced.
readonly deps_apt_lock=/run/lock/bfs-upload-apt.lock

# Runs a command that reads apt's lists under a shared hold of the apt lock.
apt_reading() {
  flock --shared "$deps_apt_lock" "$@"
}

# Updates apt's lists, once per build, so that what is built and linked is Debian's newest.
# apt-get source needs the index of source packages too: when apt has none, a deb-src twin of
# Debian's entry is added first, a change to the machine announced before it is made.
# Sets apt_lists_updated to 1, or to 0 when the update failed (no network, a mirror down).
apt_lists_updated=0
update_apt_lists() {
  # apt-get is run directly, not through scripts/apt-get.sh: this process holds its lock.
  local apt_lock status=0
  exec {apt_lock}>"$deps_apt_lock"
  flock "$apt_lock"
  add_source_index_locked
  say "updating apt's lists"
  # --error-on=any: apt-get update otherwise ends with status 0 when an index could not be
  # fetched, keeping the old one.
  apt-get -o DPkg::Lock::Timeout=600 update -qq --error-on=any >&2 || status=$?
  exec {apt_lock}>&-
  if ((status == 0)); then
    apt_lists_updated=1
  else
    say "apt-get update failed (status $status): going on with apt's lists as they are"
  fi
}

add_source_index_locked() {
  # Not a pipe: under pipefail, apt-cache would fail with SIGPIPE once grep -q has its line.
  grep -q '^Package: curl$' < <(apt-cache showsrc curl 2>/dev/null) && return 0
  local sources=/etc/apt/sources.list.d/debian.sources
  local twin=/etc/apt/sources.list.d/debian-src.sources
  [[ -f $twin ]] && return 0
  if [[ ! -f $sources ]]; then
    say "apt has no index of source packages, and there is no $sources to copy as a deb-src"
    say "entry: add a deb-src entry for Debian's archive by hand and run apt-get update"
    exit 1
  fi
  say "step: apt has no index of source packages; adding $twin (a deb-src copy of"
  say "      $sources)"
  sed 's/^Types:.*/Types: deb-src/' "$sources" >"$twin"
}

# Installs the given packages, or upgrades them, to the version apt offers (its candidate),
# and stops, naming the package, when one stays older: the -dev packages whose headers and
# static archives go into the libraries. A package newer than apt's candidate (built locally)
# is left as it is. What is then installed is what the key names.
install_newest() {
  local behind packages
  behind=$(packages_behind "$@")
  [[ -n $behind ]] || return 0
  mapfile -t packages <<<"$behind"
  say "installing or upgrading to apt's newest: ${packages[*]}"
  "$deps_root/scripts/apt-get.sh" install -y -q --no-install-recommends "${packages[@]}" >&2 ||
    say "apt-get install failed"
  behind=$(packages_behind --versions "${packages[@]}")
  [[ -n $behind ]] || return 0
  local package installed candidate
  while read -r package installed candidate; do
    if [[ $installed == none ]]; then
      say "$package is not installed (apt offers $candidate): the libraries need it"
    else
      say "$package $installed is installed, older than $candidate that apt offers: the" \
        "libraries are built only with apt's newest"
    fi
  done <<<"$behind"
  exit 1
}

# Prints the given packages that are not installed or older than apt's candidate, one a line
# ("package installed candidate" with --versions). One apt-cache call for all: each takes a
# second or two.
packages_behind() {
  local versions=0
  if [[ $1 == --versions ]]; then
    versions=1
    shift
  fi
  local line package='' installed
  local -A candidate=()
  while IFS= read -r line; do
    case $line in
      [!\ ]*:) package=${line%:} ;;
      '  Candidate: '*) candidate[$package]=${line#  Candidate: } ;;
    esac
  done < <(apt_reading apt-cache policy "$@")
  for package; do
    if [[ -z ${candidate[$package]:-} || ${candidate[$package]} == "(none)" ]]; then
      say "apt offers no package $package"
      exit 1
    fi
    installed=$(installed_version "$package")
    if [[ -z $installed ]] || dpkg --compare-versions "$installed" lt "${candidate[$package]}"; then
      if ((versions)); then
        echo "$package ${installed:-none} ${candidate[$package]}"
      else
        echo "$package"
      fi
    fi
  done
}

# ---- versions

# The newest version of a source package in apt's index, with its Debian revision
# ("7.88.1-10+deb12u12"): the version that is fetched, pinned, and named in the key.
source_version() {
  local package=$1 version newest=
  while read -r version; do
    if [[ -z $newest ]] || dpkg --compare-versions "$version" gt "$newest"; then
      newest=$version
    fi
  done < <(apt_reading apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p')
  if [[ -z $newest ]]; then
    say "apt knows no source package $package"
    return 1
  fi
  echo "$newest"
}

# The installed version of a binary package, with its revision; nothing when it is not
# installed.
installed_version() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$1" 2>/dev/null) || true
  if [[ $status == "installed "* ]]; then
    echo "${status#installed }"
  fi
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
  (cd "$download" && apt_reading apt-get source --download-only "$package=$version") || status=$?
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
  local name=$2
  deps_cache=$1
  prefix=$deps_cache/$name-$(key_hash)
  work=$deps_cache/work
  log=$work/build.log
}

# Ends the script, printing the prefix, when it is complete.
#
# When apt's lists could not be updated (offline), a complete prefix is still used, with a
# line saying so: its key names exactly what is installed and what the lists offer now, so a
# build would make the same libraries again, and work without a network goes on. A prefix
# that is not complete is not built then: its sources cannot be fetched, and libraries built
# from lists that could not be brought up to date could lack a security revision unnoticed.
use_complete_prefix() {
  if [[ -f $prefix/.complete ]]; then
    if ((apt_lists_updated == 0)); then
      say "using the prefix built from what apt's lists named before; newer Debian revisions"
      say "since then are taken by the next build that can update the lists"
    fi
    echo "$prefix"
    exit 0
  fi
  if ((apt_lists_updated == 0)); then
    say "nothing is built without an update of apt's lists, and no prefix was built from the"
    say "versions they name: run again when Debian's archive can be reached"
    exit 1
  fi
}

# Marks a built prefix complete, with its key and the Debian versions of what it holds
# (debian-versions: "library-name debian-version" lines, read by CMake for --version).
finish_prefix() {
  printf '%s' "$deps_key" >"$prefix/key"
  printf '%s' "$1" >"$prefix/debian-versions"
  touch "$prefix/.complete"
  rm -rf "$work"
  prune_prefixes
}

# Removes the prefixes of the cache folder but the one just built and the newest complete one
# before it. The cache lock keeps other builds of the libraries out, but not the CMake build
# that links a prefix: it runs after its deps script has returned, in any clone, and may be
# linking against the prefix that was the newest until now. Older prefixes, and incomplete
# ones that a stopped build left, are removed; a build that needs one again builds it anew.
prune_prefixes() {
  local dir previous=
  for dir in "$deps_cache"/*/; do
    dir=${dir%/}
    if is_prefix "$dir" && [[ $dir != "$prefix" && -f $dir/.complete ]] &&
      [[ -z $previous || $dir/.complete -nt $previous/.complete ]]; then
      previous=$dir
    fi
  done
  for dir in "$deps_cache"/*/; do
    dir=${dir%/}
    if is_prefix "$dir" && [[ $dir != "$prefix" && $dir != "$previous" ]]; then
      say "removing the older prefix $dir"
      rm -rf "$dir"
    fi
  done
}

# True for a folder named as choose_prefix names prefixes (not work/).
is_prefix() {
  [[ -d $1 && ${1##*/} =~ -[0-9a-f]{16}$ ]]
}
