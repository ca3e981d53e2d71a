#!/usr/bin/env bash
# Builds the static Windows x86-64 libraries that bfs-upload.exe links: libcurl with Schannel
# (the Windows TLS stack and trust store), nghttp2 for HTTP/2, Debian's mingw zlib for gzip,
# libqrencode for the QR code of `bfs-upload login` and libmicrohttpd for the HTTP server of
# `bfs-upload serve`; and GoogleTest, which the unit-test exe links. curl, nghttp2, qrencode,
# libmicrohttpd and googletest come from Debian's own source packages, at the
# newest version in apt's index, with the patch files of scripts/patches/<library>/; the mingw
# headers and zlib are installed or upgraded to the newest version apt offers. The result goes
# into a prefix under the shared cache folder windows-deps/ (see deps_cache_folder) named by a
# hash of everything that went into it (see deps-common.sh); a complete prefix is reused
# without any work, and two builds started at once take turns.
#
# Usage: scripts/build-windows-deps.sh
# Prints the prefix on standard output (and nothing else); progress goes to standard error,
# compiler output to a log that is shown when a step fails. Updates apt's lists and installs
# or upgrades Debian packages, which needs root. BFS_DEPS_CACHE names the cache's base folder
# (default: $XDG_CACHE_HOME/bfs-upload, or ~/.cache/bfs-upload).
set -euo pipefail

readonly curl_upstream=7.88.1
readonly nghttp2_upstream=1.52.0
readonly qrencode_upstream=4.1.1
readonly googletest_upstream=1.12.1
readonly microhttpd_upstream=0.9.75
readonly mingw_root=/usr/x86_64-w64-mingw32
# The mingw C runtime and Windows headers, and the static zlib, that the libraries are built
# against or with.
readonly libraries=(mingw-w64-x86-64-dev libz-mingw-w64-dev)
readonly compilers=(x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix)
# Debian's qrencode patches only its command-line tool (qrenc.c) and configure's verbosity:
# the library built here is the same from the upstream tarball alone (see fetch_source).
readonly deps_upstream_only=qrencode

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake

say() { echo "build-windows-deps: $*" >&2; }
source "$root/scripts/deps-common.sh"
cache=$(deps_cache_folder windows-deps)

lock_cache "$cache"
update_apt_lists
"$root/scripts/require-packages.sh" --no-update g++-mingw-w64-x86-64-posix \
  gcc-mingw-w64-x86-64-posix dpkg-dev patch xz-utils bzip2 cmake ninja-build make
install_newest "${libraries[@]}"
curl_version=$(source_version curl)
nghttp2_version=$(source_version nghttp2)
qrencode_version=$(source_version qrencode)
googletest_version=$(source_version googletest)
microhttpd_version=$(source_version libmicrohttpd)
expect_upstream curl "$curl_version" "$curl_upstream"
expect_upstream nghttp2 "$nghttp2_version" "$nghttp2_upstream"
expect_upstream qrencode "$qrencode_version" "$qrencode_upstream"
expect_upstream googletest "$googletest_version" "$googletest_upstream"
expect_upstream libmicrohttpd "$microhttpd_version" "$microhttpd_upstream"

key_add "source curl" "$curl_version"
key_add "source nghttp2" "$nghttp2_version"
key_add "source qrencode" "$qrencode_version"
key_add "source googletest" "$googletest_version"
key_add "source libmicrohttpd" "$microhttpd_version"
for package in "${libraries[@]}"; do
  key_add "package $package" "$(installed_version "$package")"
done
for tool in "${compilers[@]}" cmake; do
  key_add_tool "$tool"
done
mapfile -t patches < <(for library in curl nghttp2 qrencode googletest libmicrohttpd; do
  patch_files "$library"
done)
key_add_files "$root/scripts/build-windows-deps.sh" "$root/scripts/deps-common.sh" "$toolchain" \
  ${patches[@]+"${patches[@]}"}
choose_prefix "$cache" "curl-$curl_version"

use_complete_prefix

# dpkg-source applies Debian's patches; curl's CMake build is not affected by the packaging
# ones (they touch only the autotools files).
fetch_sources() {
  local package
  for package in curl nghttp2 qrencode googletest libmicrohttpd; do
    local version=${package#lib}_version
    fetch_source "$package" "${!version}" "$work/download" "$work/$package"
  done
}

patch_sources() {
  local library
  for library in curl nghttp2 qrencode googletest libmicrohttpd; do
    apply_patches "$library" "$work/$library"
  done
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@"
}

# HAVE_CLOCK_GETTIME off: winpthreads has clock_gettime, and nghttp2 1.52 then calls a
# fallback that it compiles only when GetTickCount64 is missing (a link error). Without it,
# nghttp2 takes GetTickCount64, which is monotonic too.
build_nghttp2() {
  cross_cmake -S "$work/nghttp2" -B "$work/build-nghttp2" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF
  cmake --build "$work/build-nghttp2" -j 2
  cmake --install "$work/build-nghttp2"
}

# Only what the program uses: HTTP and HTTPS (with proxies) over Schannel, HTTP/2, gzip.
build_curl() {
  cross_cmake -S "$work/curl" -B "$work/build-curl" \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" \
    -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" -DCURL_ZLIB=ON \
    -DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a"
  cmake --build "$work/build-curl" -j 2
  cmake --install "$work/build-curl"
}

# The library alone: no command-line tool (so no PNG), no tests (so no iconv), and no
# winpthreads: without pthreads it guards nothing the program needs (the program makes its QR
# codes on one thread).
build_qrencode() {
  cross_cmake -S "$work/qrencode" -B "$work/build-qrencode" -DBUILD_SHARED_LIBS=OFF \
    -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_Iconv=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON
  cmake --build "$work/build-qrencode" -j 2
  cmake --install "$work/build-qrencode"
}

# GoogleTest and GoogleMock for the unit-test exe, static like everything else.
build_googletest() {
  cross_cmake -S "$work/googletest" -B "$work/build-googletest" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$work/build-googletest" -j 2
  cmake --install "$work/build-googletest"
}

# The library alone, with what a local HTTP server needs: plain HTTP (no HTTPS, so no GnuTLS or
# libgcrypt), the POST processor for form and multipart bodies, basic authentication; no digest
# authentication, no "Upgrade" (WebSockets), no messages' translations, no examples or manual.
# Windows' own sockets (Winsock, a socket pair to wake its thread) and threads, not
# winpthreads: besides the C runtime it needs ws2_32 and kernel32 alone. "auto" is what picks
# W32 threads: libmicrohttpd 0.9.75's configure rejects an explicit --with-threads=w32 (it tests
# for them only under auto), so the outcome is checked instead.
build_microhttpd() {
  mkdir -p "$work/build-libmicrohttpd"
  cd "$work/build-libmicrohttpd"
  "$work/libmicrohttpd/configure" --host=x86_64-w64-mingw32 \
    CC="${compilers[0]}" --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared --with-threads=auto \
    --disable-https --without-gnutls --disable-dauth --disable-httpupgrade \
    --disable-nls --disable-doc --disable-examples --disable-curl CFLAGS=-O2
  if ! grep -q '^#define MHD_USE_W32_THREADS 1' MHD_config.h ||
    ! grep -q '^#define _MHD_ITC_SOCKETPAIR 1' MHD_config.h; then
    echo "libmicrohttpd's configure chose other threads or another wake-up than W32's" >&2
    return 1
  fi
  make -C src/microhttpd -j 2
  make -C src/microhttpd install
  make -C src/include install
  make install-pkgconfigDATA
  rm -f "$prefix/lib/libmicrohttpd.la"
}

rm -rf "$work" "$prefix"
mkdir -p "$work"
started=$SECONDS
step "fetching the Debian sources of curl $curl_version, nghttp2 $nghttp2_version, qrencode \
$qrencode_version, googletest $googletest_version and libmicrohttpd $microhttpd_version" \
  fetch_sources
step "applying the patches" patch_sources
step "building nghttp2" build_nghttp2
step "building libcurl" build_curl
step "building libqrencode" build_qrencode
step "building libmicrohttpd" build_microhttpd
step "building GoogleTest" build_googletest
for library in libcurl.a libnghttp2.a libqrencode.a libmicrohttpd.a libgtest.a \
  libgtest_main.a; do
  [[ -f $prefix/lib/$library ]] || { say "$library was not installed"; exit 1; }
done
finish_prefix "libcurl $curl_version
nghttp2 $nghttp2_version
zlib $(installed_version libz-mingw-w64-dev)
libqrencode $qrencode_version
libmicrohttpd $microhttpd_version
"
say "done in $((SECONDS - started)) s: $prefix"
echo "$prefix"
