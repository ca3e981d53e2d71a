#!/usr/bin/env bash
# Builds bfs-upload.exe for Windows x86-64 (cross-compiled with mingw-w64, libraries linked
# statically) into build-windows/, and beside it the unit-test exe, bfs_unit_tests.exe, which
# tests/wine/run.sh runs under wine, and put_clipboard_image.exe, which its clipboard cases
# run. Builds the libraries first when they are not cached yet.
#
# Usage: scripts/build-windows.sh
# Prints the path of the exe on its last line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-windows

prefix=$("$root/scripts/build-windows-deps.sh")
# One build of this folder at a time: a second one waits.
mkdir -p "$build"
exec {lock}>"$build/.lock"
flock "$lock"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DBFS_WIN_DEPS_PREFIX="$prefix" -DBUILD_TESTING=ON -DBFS_WERROR=ON >&2
cmake --build "$build" --target bfs-upload bfs_unit_tests put_clipboard_image -j 2 >&2
[[ -f $build/bfs_unit_tests.exe ]] || { echo "build-windows: no unit-test exe" >&2; exit 1; }
echo "$build/bfs-upload.exe"
