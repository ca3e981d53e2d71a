#!/usr/bin/env bash
# Builds the Debian package into build-deb/: a Release build with Debian's hardening flags
# (dpkg-buildflags), packed by CPack, its Depends computed from the binary by dpkg-shlibdeps.
#
# Usage: DEBFULLNAME="Your Name" DEBEMAIL=you@example.org scripts/build-deb.sh
# The two variables (Debian's own convention, as dch reads them) name the package's maintainer:
# whoever builds it. Prints the path of the .deb on its last line.
set -euo pipefail

if [[ -z ${DEBFULLNAME:-} || -z ${DEBEMAIL:-} ]]; then
  echo "build-deb.sh: the package needs a maintainer: set DEBFULLNAME to your name and DEBEMAIL" \
    "to your e-mail address, e.g. DEBFULLNAME='Jane Doe' DEBEMAIL=jane@example.org $0" >&2
  exit 2
fi
if [[ $DEBFULLNAME == *[\<\>]* || $DEBEMAIL != ?*@?* || $DEBEMAIL == *[\<\>[:space:]]* ]]; then
  echo "build-deb.sh: DEBFULLNAME must be a name and DEBEMAIL a bare e-mail address" \
    "(without <>), as in 'Jane Doe' and jane@example.org" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-deb
cd "$root"  # dpkg-buildflags maps this directory out of the debugging paths

"$root/scripts/require-packages.sh" cmake ninja-build g++ pkg-config libcurl4-openssl-dev \
  zlib1g-dev libqrencode-dev libmicrohttpd-dev dpkg-dev file gzip

# CMake reads CPPFLAGS nowhere, so _FORTIFY_SOURCE goes along with the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
# The changelog's date: the last commit's, so two builds of one commit give the same package.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null ||
  date +%s)}
export SOURCE_DATE_EPOCH

# A fresh tree each time: the flags above are read only by the first configure.
rm -rf "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
cmake --build "$build" -j 2 >&2
(cd "$build" && cpack -G DEB) >&2

packages=("$build"/bfs-upload_*.deb)
if [[ ${#packages[@]} -ne 1 || ! -f ${packages[0]} ]]; then
  echo "build-deb.sh: expected one package in $build, found: ${packages[*]}" >&2
  exit 1
fi
echo "${packages[0]}"
