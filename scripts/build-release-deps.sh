#!/usr/bin/env bash
# Builds the lean static libcurl that the Linux release binary links: HTTP and HTTPS only, with
# proxies (HTTP, HTTPS, SOCKS), OpenSSL, HTTP/2 through nghttp2, gzip through zlib, and c-ares
# for name resolution, so that the statically linked program never needs glibc's NSS plug-ins
# (c-ares reads /etc/hosts and /etc/resolv.conf itself). curl comes from Debian's source
# package; OpenSSL, nghttp2, zlib and c-ares are the static archives of Debian's -dev packages.
# The result goes into a prefix under .cache/release-deps/ named by the versions; a complete
# prefix is reused without any work.
#
# Usage: scripts/build-release-deps.sh
# Prints the prefix on standard output (and nothing else); progress goes to standard error,
# compiler output to a log that is shown when a step fails. Installs missing Debian packages,
# which needs root.
set -euo pipefail

readonly curl_version=7.88.1
readonly libraries=(libssl-dev libnghttp2-dev zlib1g-dev libc-ares-dev)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { echo "build-release-deps: $*" >&2; }
# ensure_source_index, step
source "$root/scripts/deps-common.sh"

"$root/scripts/require-packages.sh" "${libraries[@]}" gcc g++ dpkg-dev cmake ninja-build file

# "1:1.2.13.dfsg-1" -> "1.2.13.dfsg": the upstream version, for the cache's name.
upstream_version() {
  local version
  version=$(dpkg-query -W -f='${Version}' "$1")
  version=${version#*:}
  echo "${version%-*}"
}

work=$root/.cache/release-deps/work
log=$work/build.log

fetch_source() {
  mkdir -p "$work/download"
  (cd "$work/download" && apt-get source --download-only curl)
  if ! compgen -G "$work/download/curl_$curl_version-*.dsc" >/dev/null; then
    echo "Debian's source is not curl $curl_version; update the version at the top of $0" >&2
    return 1
  fi
  dpkg-source -x "$(compgen -G "$work/download/curl_$curl_version-*.dsc")" "$work/curl"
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

# libcurl.a is compiled against the headers of these packages, so their versions name the
# cache, and so does a digest of the build options.
name=curl-$curl_version
for package in "${libraries[@]}"; do
  name+=-${package%-dev}-$(upstream_version "$package")
done
name+=-$(declare -f build_curl | sha256sum | cut -c1-8)
prefix=$root/.cache/release-deps/$name
complete_mark=$prefix/.complete

if [[ -f $complete_mark ]]; then
  echo "$prefix"
  exit 0
fi

ensure_source_index
rm -rf "$work" "$prefix"
mkdir -p "$work"
started=$SECONDS
step "fetching the source of curl $curl_version" fetch_source
step "building libcurl" build_curl
[[ -f $prefix/lib/libcurl.a ]] || { say "libcurl.a was not installed"; exit 1; }
touch "$complete_mark"
rm -rf "$work"
say "done in $((SECONDS - started)) s: $prefix"
echo "$prefix"
