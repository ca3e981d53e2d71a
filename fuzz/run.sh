#!/usr/bin/env bash
# Fuzzes a target for SECONDS seconds (default 60): the upload's reply decoder, or with TARGET
#   fuzz/run.sh [SECONDS] [reply_decoder_fuzz|login_reply_fuzz]
# the sign-in's replies. It builds the fuzz target with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in its own build directory, and runs
# it on a scratch copy of the seed corpus, so nothing is written into the source tree besides
# that build directory. Exits non-zero when the fuzzer finds a crash, a leak or a broken
# invariant; the input that did it is kept under the build directory.
#
# Environment: BFS_FUZZ_BUILD_DIR overrides the build directory (default: build-fuzz in the
# project root). Installs the Debian packages it needs when they are missing (needs root).
set -euo pipefail

seconds=${1:-60}
target=${2:-reply_decoder_fuzz}
case $target in
  reply_decoder_fuzz) corpus=reply what="reply decoder" ;;
  login_reply_fuzz) corpus=login what="sign-in reply" ;;
  *) corpus= ;;
esac
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)) || [[ -z $corpus ]]; then
  echo "usage: $0 [SECONDS] [reply_decoder_fuzz|login_reply_fuzz]" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BFS_FUZZ_BUILD_DIR:-$root/build-fuzz}

"$root/scripts/require-packages.sh" clang-14 libclang-rt-14-dev cmake ninja-build pkg-config \
  libcurl4-openssl-dev zlib1g-dev libqrencode-dev libmicrohttpd-dev

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DBFS_FUZZ=ON -DBFS_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "$target"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$root/fuzz/corpus/$corpus/." "$work/"
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

log=$build/$target.log
echo "fuzzing the $what for $seconds s (log: $log)"
# Leaks, aborts, broken invariants and sanitizer reports all end the run with a non-zero status.
status=0
"$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -dict="$root/fuzz/reply.dict" -artifact_prefix="$artifacts/" \
  -print_final_stats=1 "$work" >"$log" 2>&1 || status=$?
if ((status != 0)); then
  tail -n 60 "$log" >&2
  echo "$what fuzzing FAILED (status $status); inputs kept in $artifacts" >&2
  exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" || true
echo "$what fuzzing: no crash in $seconds s"
