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
# Raised whenever the patches below change, so that a cached prefix is not taken for the new one.
readonly patch_level=4
readonly mingw_root=/usr/x86_64-w64-mingw32

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=$root/.cache/windows-deps/curl-$curl_version-p$patch_level-nghttp2-$nghttp2_version
complete_mark=$prefix/.complete
toolchain=$root/cmake/mingw-w64-x86_64.cmake

say() { echo "build-windows-deps: $*" >&2; }
# ensure_source_index, step
source "$root/scripts/deps-common.sh"

if [[ -f $complete_mark ]]; then
  echo "$prefix"
  exit 0
fi

install_missing_packages() {
  local wanted=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    libz-mingw-w64-dev dpkg-dev patch xz-utils cmake ninja-build)
  "$root/scripts/require-packages.sh" "${wanted[@]}"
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

# Two checks after each Schannel handshake, for the service and for an https proxy alike:
# the negotiated protocol must not be below the lowest version asked for (wine's Schannel
# ignores the protocols disabled in the credentials and completes a TLS 1.1 handshake), and a
# proxy's certificate goes through libcurl's own chain and host check against the system's
# roots, as the program can reach only the service's TLS context to check it itself (wine's
# Schannel checks no certificate). Hunk offsets assume alpn_patch went first.
peer_check_patch() {
  cat <<'PATCH'
--- a/lib/vtls/schannel.c
+++ b/lib/vtls/schannel.c
@@ -1335,6 +1335,54 @@
   return CURLE_OK;
 }
 
+/* The negotiated protocol must not be below the lowest one asked for: an
+   Schannel that ignores the protocols disabled in the credentials (wine's)
+   would otherwise hand out a TLS 1.1 connection when 1.2 was required. */
+static CURLcode
+schannel_check_protocol_floor(struct Curl_cfilter *cf, struct Curl_easy *data)
+{
+  struct ssl_connect_data *connssl = cf->ctx;
+  struct ssl_backend_data *backend = connssl->backend;
+  struct ssl_primary_config *conn_config = Curl_ssl_cf_get_primary_config(cf);
+  SecPkgContext_ConnectionInfo info;
+  DWORD below = 0;
+  const char *name = "an unknown protocol";
+  SECURITY_STATUS status;
+
+  if(conn_config->version >= CURL_SSLVERSION_TLSv1_1)
+    below |= SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0;
+  if(conn_config->version >= CURL_SSLVERSION_TLSv1_2)
+    below |= SP_PROT_TLS1_1;
+  if(conn_config->version >= CURL_SSLVERSION_TLSv1_3)
+    below |= SP_PROT_TLS1_2;
+  if(!below)
+    return CURLE_OK;
+
+  memset(&info, 0, sizeof(info));
+  status = s_pSecFn->QueryContextAttributes(&backend->ctxt->ctxt_handle,
+                                            SECPKG_ATTR_CONNECTION_INFO,
+                                            &info);
+  if(status != SEC_E_OK) {
+    failf(data, "schannel: cannot read the negotiated TLS version");
+    return CURLE_SSL_CONNECT_ERROR;
+  }
+  if(!(info.dwProtocol & below))
+    return CURLE_OK;
+  if(info.dwProtocol & SP_PROT_SSL2)
+    name = "SSL 2.0";
+  else if(info.dwProtocol & SP_PROT_SSL3)
+    name = "SSL 3.0";
+  else if(info.dwProtocol & SP_PROT_TLS1_0)
+    name = "TLS 1.0";
+  else if(info.dwProtocol & SP_PROT_TLS1_1)
+    name = "TLS 1.1";
+  else if(info.dwProtocol & SP_PROT_TLS1_2)
+    name = "TLS 1.2";
+  failf(data, "schannel: %s negotiated with %s, below the lowest version "
+        "allowed", name, connssl->hostname);
+  return CURLE_SSL_CONNECT_ERROR;
+}
+
 static CURLcode
 schannel_connect_step2(struct Curl_cfilter *cf, struct Curl_easy *data)
 {
@@ -1593,6 +1641,10 @@
     DEBUGF(infof(data, "schannel: SSL/TLS handshake complete"));
   }
 
+  result = schannel_check_protocol_floor(cf, data);
+  if(result)
+    return result;
+
   pubkey_ptr = Curl_ssl_cf_is_proxy(cf)?
     data->set.str[STRING_SSL_PINNEDPUBLICKEY_PROXY]:
     data->set.str[STRING_SSL_PINNEDPUBLICKEY];
@@ -1608,6 +1660,11 @@
   if(conn_config->verifypeer && backend->use_manual_cred_validation) {
     return Curl_verify_certificate(cf, data);
   }
+  /* A proxy's certificate is checked here as well, against the system's
+     roots: the application cannot reach the proxy's context to check it, and
+     wine's Schannel does not check it at all. */
+  if(conn_config->verifypeer && Curl_ssl_cf_is_proxy(cf))
+    return Curl_verify_certificate(cf, data);
 #endif
 
   return CURLE_OK;
PATCH
}

# An idle HTTP/2 connection is taken for dead when the check before its reuse finds the socket
# readable but the TLS layer has no whole record to hand over yet (CURLE_AGAIN): the next image
# would then go on a new connection. Later libcurl has the same test.
h2_reuse_patch() {
  cat <<'PATCH'
--- a/lib/http2.c
+++ b/lib/http2.c
@@ -408,7 +408,7 @@
         /* immediate error, considered dead */
         dead = TRUE;
     }
-    else
+    else if(result != CURLE_AGAIN)
       /* the read failed so let's say this is dead anyway */
       dead = TRUE;
     Curl_detach_connection(data);
PATCH
}

# An idle HTTP/2 connection whose server allows no new stream (SETTINGS MAX_CONCURRENT_STREAMS
# 0) is picked for the next request all the same, and the request waits for ever for a stream;
# the limit is honoured only for connections in use. The program notices that for itself where
# the system counts the bytes written into a socket, which Windows under wine does not; with
# this, libcurl opens a new connection instead. Later libcurl has the same test.
stream_limit_patch() {
  cat <<'PATCH'
--- a/lib/cfilters.c
+++ b/lib/cfilters.c
@@ -638,6 +638,6 @@
   struct Curl_cfilter *cf = conn->cfilter[sockindex];
   result = cf? cf->cft->query(cf, data, CF_QUERY_MAX_CONCURRENT,
                               &n, NULL) : CURLE_UNKNOWN_OPTION;
-  return (result || n <= 0)? 1 : (size_t)n;
+  return (result || n < 0)? 1 : (size_t)n;
 }
 
--- a/lib/url.c
+++ b/lib/url.c
@@ -1431,7 +1431,9 @@
           /* We can multiplex if we want to. Let's continue looking for
              the optimal connection to use. */
 
-          if(!multiplexed) {
+          if(!multiplexed &&
+             (!check->bits.multiplex ||
+              Curl_conn_get_max_concurrent(data, check, FIRSTSOCKET))) {
             /* We have the optimal connection. Let's stop looking. */
             chosen = check;
             break;
PATCH
}

# A stream that the server resets with NO_ERROR after a complete reply (RFC 9113, 8.1) loses
# the reply when the reset is read together with it: the stream's close is handled before the
# bytes already taken for it are handed on. Schannel hands several TLS records over in one read,
# so under Windows that is the common case. With this, the bytes go first and the close is
# handled on the next read. Later libcurl has the same order.
h2_reset_patch() {
  cat <<'PATCH'
--- a/lib/http2.c
+++ b/lib/http2.c
@@ -1914,7 +1914,7 @@
       Curl_expire(data, 0, EXPIRE_RUN_NOW);
     }
     else if(stream->closed) {
-      if(stream->reset || stream->error) {
+      if(stream->error) {
         nread = http2_handle_stream_close(cf, data, stream, err);
         goto out;
       }
PATCH
}

work=$root/.cache/windows-deps/work
log=$work/build.log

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
  patch -d "$work/curl" -p1 --forward < <(peer_check_patch)
  patch -d "$work/curl" -p1 --forward < <(h2_reuse_patch)
  patch -d "$work/curl" -p1 --forward < <(stream_limit_patch)
  patch -d "$work/curl" -p1 --forward < <(h2_reset_patch)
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
