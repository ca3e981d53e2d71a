# Shared by the scripts that build libraries from Debian's source packages; sourced, not run.
# The sourcing script defines say() for its progress lines and sets $log before calling step.

# `apt-get source` needs the index of source packages: a deb-src twin of Debian's entry.
ensure_source_index() {
  # Not a pipe: under pipefail, apt-cache would fail with SIGPIPE once grep -q has its line.
  grep -q '^Package: curl$' < <(apt-cache showsrc curl 2>/dev/null) && return 0
  local sources=/etc/apt/sources.list.d/debian.sources
  local twin=/etc/apt/sources.list.d/debian-src.sources
  if [[ ! -f $twin ]]; then
    if [[ ! -f $sources ]]; then
      say "no $sources to copy as a deb-src entry; add one by hand"
      exit 1
    fi
    say "adding $twin"
    sed 's/^Types:.*/Types: deb-src/' "$sources" >"$twin"
  fi
  apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
}

# Runs a step with its output in the log; on failure shows the log's end and stops.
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
