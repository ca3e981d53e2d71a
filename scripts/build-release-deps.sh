#!/usr/bin/env bash
# Builds the static libraries that the Linux release binary links besides Debian's own static
# archives: a lean libcurl (HTTP and HTTPS only, with proxies: HTTP, HTTPS, SOCKS), with
# OpenSSL, HTTP/2 through nghttp2, gzip through zlib, and c-ares for name resolution, so that
# the statically linked program never needs glibc's NSS plug-ins (c-ares reads /etc/hosts and
# /etc/resolv.conf itself); libqrencode, for the QR code of `bfs-upload login`; and
# libmicrohttpd, the HTTP server of `bfs-upload serve`. curl, qrencode and libmicrohttpd are built
# from Debian's source packages, at the newest version in apt's index, with the patch files of
# scripts/patches/<library>/; OpenSSL, nghttp2, zlib and c-ares are the
# static archives of Debian's -dev packages, installed or upgraded to the newest version apt
# offers. The result goes into a prefix under the shared cache folder release-deps/ (see
# deps_cache_folder) named by a hash of everything that went into it (see deps-common.sh); a
# complete prefix is reused without any work, and two builds started at once take turns.
#
# Usage: scripts/build-release-deps.sh
# Prints the prefix on standard output (and nothing else); progress goes to standard error,
# compiler output to a log that is shown when a step fails. Updates apt's lists and installs
# or upgrades Debian packages, which needs root. BFS_DEPS_CACHE names the cache's base folder
# (default: $XDG_CACHE_HOME/bfs-upload, or ~/.cache/bfs-upload).
set -euo pipefail

readonly curl_upstream=7.88.1
readonly qrencode_upstream=4.1.1
readonly microhttpd_upstream=0.9.75
# Compiled against (their headers) or linked (their static archives) by what is built here.
readonly libraries=(libssl-dev libnghttp2-dev zlib1g-dev libc-ares-dev libc6-dev)
# Debian's qrencode patches only its command-line tool (qrenc.c) and configure's verbosity:
# the library built here is the same from the upstream tarball alone (see fetch_source).
readonly deps_upstream_only=qrencode

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { echo "build-release-deps: $*" >&2; }
source "$root/scripts/deps-common.sh"
cache=$(deps_cache_folder release-deps)

lock_cache "$cache"
update_apt_lists
"$root/scripts/require-packages.sh" --no-update gcc g++ dpkg-dev cmake ninja-build file \
  patch make
install_newest "${libraries[@]}"
curl_version=$(source_version curl)
qrencode_version=$(source_version qrencode)
microhttpd_version=$(source_version libmicrohttpd)
expect_upstream curl "$curl_version" "$curl_upstream"
expect_upstream qrencode "$qrencode_version" "$qrencode_upstream"
expect_upstream libmicrohttpd "$microhttpd_version" "$microhttpd_upstream"

key_add "source curl" "$curl_version"
key_add "source qrencode" "$qrencode_version"
key_add "source libmicrohttpd" "$microhttpd_version"
for package in "${libraries[@]}"; do
  key_add "package $package" "$(installed_version "$package")"
done
for tool in gcc g++ cmake; do
  key_add_tool "$tool"
done
mapfile -t patches < <(patch_files curl; patch_files qrencode; patch_files libmicrohttpd)
key_add_files "$root/scripts/build-release-deps.sh" "$root/scripts/deps-common.sh" \
  ${patches[@]+"${patches[@]}"}
choose_prefix "$cache" "curl-$curl_version"

use_complete_prefix

fetch_sources() {
  fetch_source curl "$curl_version" "$work/download" "$work/curl"
  fetch_source qrencode "$qrencode_version" "$work/download" "$work/qrencode"
  fetch_source libmicrohttpd "$microhttpd_version" "$work/download" "$work/libmicrohttpd"
}

# Only what the program uses. Left out besides the other protocols: cookies, netrc, MIME,
# DNS-over-HTTPS, alt-svc, HSTS, digest and NTLM (proxies are asked for Basic only), IDN, PSL,
# brotli, zstd, SSH and GSS-API. No CA bundle or directory is built in: the program finds the
# system's roots at run time, whatever the distribution. OpenSSL's configuration file is not
# read: its place and contents belong to the build machine's distribution, and it could ask
# for modules that a static program cannot load.
build_curl() {
  local lib=/usr/lib/x86_64-linux-gnu
  cmake -G Ninja -S "$work/curl" -B "$work/build-curl" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_MIME=ON \
    -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON \
    -DCURL_DISABLE_CRYPTO_AUTH=ON -DCURL_DISABLE_NTLM=ON \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DUSE_NGHTTP2=ON -DNGHTTP2_LIBRARY="$lib/libnghttp2.a" \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$lib/libz.a" \
    -DENABLE_ARES=ON -DCARES_LIBRARY="$lib/libcares.a"
  cmake --build "$work/build-curl" -j 2
  cmake --install "$work/build-curl"
}

# The library alone: no command-line tool (so no PNG), no tests (so no iconv).
build_qrencode() {
  cmake -G Ninja -S "$work/qrencode" -B "$work/build-qrencode" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_Iconv=ON
  cmake --build "$work/build-qrencode" -j 2
  cmake --install "$work/build-qrencode"
}

# The library alone, with what a local HTTP server needs: plain HTTP (no HTTPS, so no GnuTLS or
# libgcrypt), the POST processor for form and multipart bodies, basic authentication; no digest
# authentication, no "Upgrade" (WebSockets), no messages' translations, no examples or manual.
# Nothing from outside glibc: POSIX threads, eventfd to wake its thread, epoll. It is the one
# library here that accepts connections, so it is built with the stack protector and fortified
# calls, as Debian builds it.
build_microhttpd() {
  mkdir -p "$work/build-libmicrohttpd"
  cd "$work/build-libmicrohttpd"
  "$work/libmicrohttpd/configure" --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared --with-threads=posix \
    --disable-https --without-gnutls --disable-dauth --disable-httpupgrade \
    --disable-nls --disable-doc --disable-examples --disable-curl \
    CFLAGS="-O2 -fstack-protector-strong" CPPFLAGS="-D_FORTIFY_SOURCE=2"
  make -C src/microhttpd -j 2
  make -C src/microhttpd install
  make -C src/include install
  make install-pkgconfigDATA
  rm -f "$prefix/lib/libmicrohttpd.la"
}

rm -rf "$work" "$prefix"
mkdir -p "$work"
started=$SECONDS
step "fetching the Debian sources of curl $curl_version, qrencode $qrencode_version and \
libmicrohttpd $microhttpd_version" fetch_sources
step "applying the patches of curl" apply_patches curl "$work/curl"
step "applying the patches of qrencode" apply_patches qrencode "$work/qrencode"
step "applying the patches of libmicrohttpd" apply_patches libmicrohttpd "$work/libmicrohttpd"
step "building libcurl" build_curl
step "building libqrencode" build_qrencode
step "building libmicrohttpd" build_microhttpd
for library in libcurl.a libqrencode.a libmicrohttpd.a; do
  [[ -f $prefix/lib/$library ]] || { say "$library was not installed"; exit 1; }
done
finish_prefix "libcurl $curl_version
OpenSSL $(installed_version libssl-dev)
nghttp2 $(installed_version libnghttp2-dev)
zlib $(installed_version zlib1g-dev)
c-ares $(installed_version libc-ares-dev)
libqrencode $qrencode_version
libmicrohttpd $microhttpd_version
"
say "done in $((SECONDS - started)) s: $prefix"
echo "$prefix"
