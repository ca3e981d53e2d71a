#include "version/library_versions.h"

#include <curl/curl.h>
#include <microhttpd.h>
#include <qrencode.h>

namespace bfs {
namespace {

// Generated from the deps prefix in the static builds (cmake/static-deps.cmake).
constexpr PackageVersion kDebianVersions[] = {
#ifdef BFS_DEBIAN_VERSIONS
#include "debian_versions.inc"
#endif
    {"", ""},  // keeps the array non-empty; names no library
};

}  // namespace

std::vector<LibraryVersion> linked_library_versions() {
  std::vector<LibraryVersion> libraries;
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  libraries.push_back({"libcurl", curl->version});
  if (curl->ssl_version != nullptr) libraries.push_back(split_name_and_version(curl->ssl_version));
  // `age` says which fields the library fills: it may be older than the headers.
  if (curl->age >= CURLVERSION_SIXTH && curl->nghttp2_version != nullptr) {
    libraries.push_back({"nghttp2", curl->nghttp2_version});
  }
  if (curl->libz_version != nullptr) libraries.push_back({"zlib", curl->libz_version});
  if (curl->age >= CURLVERSION_SECOND && curl->ares != nullptr) {
    libraries.push_back({"c-ares", curl->ares});
  }
  libraries.push_back({"libqrencode", QRcode_APIVersionString()});
  libraries.push_back({"libmicrohttpd", MHD_get_version()});
  return libraries;
}

std::span<const PackageVersion> recorded_debian_versions() {
  return std::span(kDebianVersions, std::size(kDebianVersions) - 1);
}

std::string program_version_text() {
  return version_text(BFS_VERSION, linked_library_versions(), recorded_debian_versions());
}

}  // namespace bfs
