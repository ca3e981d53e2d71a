#!/usr/bin/env bash
# Builds the static Windows x86-64 libraries that bfs-upload.exe links: libcurl with Schannel
# (the Windows TLS stack and trust store), nghttp2 for HTTP/2 and Debian's mingw zlib for gzip.
# curl and nghttp2 come from Debian's own source packages. The result goes into a prefix under
# .cache/windows-deps/ named by the versions; a complete prefix is reused without any work.
#
# Usage: scripts/build-windows-deps.sh
# Prints the prefix on standard output (and nothing else); progress goes to standard error,
# compiler output to a log that is shown when a step fails. Installs missing Debian packages,
# which needs root.
set -euo pipefail

readonly curl_version=7.88.1
readonly nghttp2_version=1.52.0
readonly mingw_root=/usr/x86_64-w64-mingw32

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=$root/.cache/windows-deps/curl-$curl_version-nghttp2-$nghttp2_version
complete_mark=$prefix/.complete
toolchain=$root/cmake/mingw-w64-x86_64.cmake

say() { echo "build-windows-deps: $*" >&2; }

if [[ -f $complete_mark ]]; then
  echo "$prefix"
  exit 0
fi

install_missing_packages() {
  local wanted=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    libz-mingw-w64-dev dpkg-dev patch xz-utils cmake ninja-build)
  "$root/scripts/require-packages.sh" "${wanted[@]}"
}

# `apt-get source` needs the index of source packages: a deb-src twin of Debian's entry.
ensure_source_index() {
  apt-cache showsrc curl 2>/dev/null | grep -q '^Package: curl$' && return 0
  local sources=/etc/apt/sources.list.d/debian.sources
  local twin=/etc/apt/sources.list.d/debian-src.sources
  if [[ ! -f $twin ]]; then
    if [[ ! -f $sources ]]; then
      say "no $sources to copy as a deb-src entry; add one for curl and nghttp2 by hand"
      exit 1
    fi
    say "adding $twin"
    sed 's/^Types:.*/Types: deb-src/' "$sources" >"$twin"
  fi
  apt-get update -qq >&2
}

# curl 7.88.1's Schannel code compiles ALPN in only for MSVC (HAS_ALPN under _MSC_VER), so a
# mingw build would never offer h2; mingw-w64 has had the needed SDK declarations for years, so
# the first hunk adds mingw-w64 to that condition. The second drops the run-time test that turns
# ALPN off whenever ntdll exports wine_get_version (an old wine bug): wine 8 with Windows 10
# selected negotiates ALPN fine, and on real Windows the export never exists, so the hunk
# changes nothing there.
alpn_patch() {
  cat <<'PATCH'
--- a/lib/vtls/schannel.c
+++ b/lib/vtls/schannel.c
@@ -65,7 +65,8 @@
 
    https://technet.microsoft.com/en-us/library/hh831771%28v=ws.11%29.aspx
 */
-#if defined(_MSC_VER) && (_MSC_VER >= 1800) && !defined(_USING_V110_SDK71_)
+#if (defined(_MSC_VER) && (_MSC_VER >= 1800) && !defined(_USING_V110_SDK71_)) || \
+    defined(__MINGW64_VERSION_MAJOR)
 #  define HAS_ALPN 1
 #endif
 
@@ -1106,8 +1107,6 @@
   /* ALPN is only supported on Windows 8.1 / Server 2012 R2 and above.
      Also it doesn't seem to be supported for Wine, see curl bug #983. */
   backend->use_alpn = connssl->alpn &&
-    !GetProcAddress(GetModuleHandle(TEXT("ntdll")),
-                    "wine_get_version") &&
     curlx_verify_windows_version(6, 3, 0, PLATFORM_WINNT,
                                  VERSION_GREATER_THAN_EQUAL);
 #else
PATCH
}

work=$root/.cache/windows-deps/work
log=$work/build.log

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

fetch_sources() {
  mkdir -p "$work/download"
  (cd "$work/download" && apt-get source --download-only curl nghttp2)
  local dsc
  for dsc in "curl_$curl_version" "nghttp2_$nghttp2_version"; do
    if ! compgen -G "$work/download/$dsc-*.dsc" >/dev/null; then
      echo "Debian's source is not ${dsc/_/ }; update the version at the top of $0" >&2
      return 1
    fi
  done
  # dpkg-source applies Debian's patches; curl's CMake build is not affected by the
  # packaging ones (they touch only the autotools files).
  dpkg-source -x "$(compgen -G "$work/download/curl_$curl_version-*.dsc")" "$work/curl"
  dpkg-source -x "$(compgen -G "$work/download/nghttp2_$nghttp2_version-*.dsc")" "$work/nghttp2"
  patch -d "$work/curl" -p1 --forward < <(alpn_patch)
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

# HAVE_CLOCK_GETTIME off: winpthreads has clock_gettime, and nghttp2 1.52 then calls a
# fallback that it compiles only when GetTickCount64 is missing (a link error). Without it,
# nghttp2 takes GetTickCount64, which is monotonic too.
build_nghttp2() {
  cross_cmake -S "$work/nghttp2" -B "$work/build-nghttp2" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF
  cmake --build "$work/build-nghttp2"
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
  cmake --build "$work/build-curl"
  cmake --install "$work/build-curl"
}

install_missing_packages
ensure_source_index
rm -rf "$work" "$prefix"
mkdir -p "$work"
started=$SECONDS
step "fetching the sources of curl $curl_version and nghttp2 $nghttp2_version" fetch_sources
step "building nghttp2" build_nghttp2
step "building libcurl" build_curl
for library in libcurl.a libnghttp2.a; do
  [[ -f $prefix/lib/$library ]] || { say "$library was not installed"; exit 1; }
done
touch "$complete_mark"
rm -rf "$work"
say "done in $((SECONDS - started)) s: $prefix"
echo "$prefix"
