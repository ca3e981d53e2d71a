#!/usr/bin/env bash
# Builds the Linux release binary, build-release/bfs-upload: one statically linked x86-64
# executable that runs on any Linux distribution (no dynamic loader, no glibc NSS plug-ins; the
# trusted roots are found at run time). Builds the lean libcurl, libqrencode and libmicrohttpd
# first when they are not cached yet.
#
# Usage: scripts/build-release.sh
# Prints the path of the binary on its last line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-release
binary=$build/bfs-upload

prefix=$("$root/scripts/build-release-deps.sh")
# One build of this folder at a time: a second one waits.
mkdir -p "$build"
exec {lock}>"$build/.lock"
flock "$lock"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBFS_RELEASE_DEPS_PREFIX="$prefix" -DBUILD_TESTING=OFF >&2
# Static glibc warns at link time about functions that would load NSS plug-ins or modules:
# getaddrinfo, gethostbyname and dlopen in OpenSSL (its BIO look-ups and module loading) and
# getservbyname, getservbyport_r in c-ares (service names). None of them runs: libcurl resolves
# through c-ares with numeric ports, and OpenSSL reads no configuration that could load modules.
cmake --build "$build" --target bfs-upload -j 2 >&2

# What the release promises: statically linked, with no dynamic section.
description=$(file -b "$binary")
if [[ $description != *"statically linked"* ]] || readelf -d "$binary" | grep -q 'Dynamic section'; then
  echo "build-release: $binary is not a static executable: $description" >&2
  exit 1
fi
echo "$binary"
