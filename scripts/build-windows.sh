#!/usr/bin/env bash
# Builds bfs-upload.exe for Windows x86-64 (cross-compiled with mingw-w64, libraries linked
# statically) into build-windows/. Builds the libraries first when they are not cached yet.
#
# Usage: scripts/build-windows.sh
# Prints the path of the exe on its last line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-windows

prefix=$("$root/scripts/build-windows-deps.sh")
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DBFS_WIN_DEPS_PREFIX="$prefix" -DBUILD_TESTING=OFF >&2
cmake --build "$build" --target bfs-upload >&2
echo "$build/bfs-upload.exe"
