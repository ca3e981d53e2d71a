// What the typed setopt and getinfo calls refuse: checked by the compiler, so this file has no
// test to run. Each check goes through the call itself, not only its concept.
#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "request/curl_info.h"
#include "request/curl_options.h"

namespace bfs {
namespace {

template <CURLoption option, typename T>
concept Settable = requires(CurlOptions options, CURL* handle, T value) {
  options.set<option>(value, "");
  set_curl_option<option>(handle, value);
};

// A long option takes a long, nothing that merely converts to one.
static_assert(Settable<CURLOPT_TIMEOUT_MS, long>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, int>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, bool>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, curl_off_t*>);
// Strings, lists and callback data are object pointers; null clears them.
static_assert(Settable<CURLOPT_URL, const char*>);
static_assert(Settable<CURLOPT_CAINFO, std::nullptr_t>);
static_assert(Settable<CURLOPT_HTTPHEADER, curl_slist*>);
static_assert(Settable<CURLOPT_WRITEDATA, void*>);
static_assert(!Settable<CURLOPT_URL, std::string>);
static_assert(!Settable<CURLOPT_URL, long>);
static_assert(!Settable<CURLOPT_WRITEDATA, curl_write_callback>);
// Callbacks are function pointers.
static_assert(Settable<CURLOPT_WRITEFUNCTION, curl_write_callback>);
static_assert(!Settable<CURLOPT_WRITEFUNCTION, void*>);
// Large sizes are curl_off_t (wider than long on Windows).
static_assert(Settable<CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t>);
static_assert(!Settable<CURLOPT_POSTFIELDSIZE_LARGE, int>);
// Blobs are curl_blob pointers.
static_assert(Settable<CURLOPT_SSLCERT_BLOB, curl_blob*>);
static_assert(!Settable<CURLOPT_SSLCERT_BLOB, char*>);

template <CURLINFO info, typename T>
concept Readable = requires(CURL* handle, T* value) {
  get_curl_info<info>(handle, value);
};

static_assert(Readable<CURLINFO_REQUEST_SIZE, long>);
static_assert(!Readable<CURLINFO_REQUEST_SIZE, int>);
static_assert(Readable<CURLINFO_SIZE_UPLOAD_T, curl_off_t>);
static_assert(!Readable<CURLINFO_SIZE_UPLOAD_T, double>);
static_assert(Readable<CURLINFO_TOTAL_TIME, double>);
static_assert(!Readable<CURLINFO_TOTAL_TIME, curl_off_t>);
static_assert(Readable<CURLINFO_SCHEME, char*>);
static_assert(!Readable<CURLINFO_SCHEME, long>);
static_assert(Readable<CURLINFO_COOKIELIST, curl_slist*>);
static_assert(Readable<CURLINFO_TLS_SSL_PTR, curl_tlssessioninfo*>);
static_assert(!Readable<CURLINFO_TLS_SSL_PTR, long>);
static_assert(Readable<CURLINFO_ACTIVESOCKET, curl_socket_t>);
static_assert(!Readable<CURLINFO_ACTIVESOCKET, double>);

}  // namespace
}  // namespace bfs
