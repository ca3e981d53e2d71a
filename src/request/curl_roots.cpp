/*
 * Sets the root certificate options of an easy handle in one of two ways, chosen at compile time
 * by BFS_TRUSTED_ROOTS_AT_RUN_TIME. One looks up a bundle and a directory and sets both for server
 * and proxy; the other keeps libcurl's defaults, except that it may drop the bundle. Either way
 * the Status fails only when libcurl refuses an option.
 */
#include "request/curl_roots.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "http/trusted_roots.h"
#include "platform/environment.h"
#include "request/curl_info.h"
#include "request/curl_options.h"

namespace bfs {
namespace {

#ifdef BFS_TRUSTED_ROOTS_AT_RUN_TIME
constexpr bool kRootsAtRunTime = true;
#else
constexpr bool kRootsAtRunTime = false;
#endif

// stat, not std::filesystem: that would pull most of libstdc++'s locale code into the static
// Windows exe.
bool path_exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

bool is_directory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Status use_roots_found_at_run_time(CURL* handle) {
  const std::string cert_file = environment_variable("SSL_CERT_FILE");
  const std::string cert_dir = environment_variable("SSL_CERT_DIR");
  TrustedRoots roots = find_trusted_roots({cert_file, cert_dir}, path_exists);
  // An empty path becomes null, which unsets the option instead of naming a file "". The pointer
  // refers into roots, which outlives the calls below; libcurl copies the strings.
  auto or_none = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  return CurlOptions(handle)
      .set<CURLOPT_CAINFO>(or_none(roots.bundle), "CURLOPT_CAINFO")
      .set<CURLOPT_CAPATH>(or_none(roots.directory), "CURLOPT_CAPATH")
      .set<CURLOPT_PROXY_CAINFO>(or_none(roots.bundle), "CURLOPT_PROXY_CAINFO")
      .set<CURLOPT_PROXY_CAPATH>(or_none(roots.directory), "CURLOPT_PROXY_CAPATH")
      .status();
}

Status use_built_in_roots(CURL* handle) {
  char* directory = nullptr;  // libcurl's own string
  // When libcurl cannot tell its directory, its default roots stay and this counts as success.
  if (get_curl_info<CURLINFO_CAPATH>(handle, &directory) != CURLE_OK) return ok();
  if (!leave_out_built_in_bundle(directory == nullptr ? "" : directory, is_directory)) {
    return ok();
  }
  return CurlOptions(handle).set<CURLOPT_CAINFO>(nullptr, "CURLOPT_CAINFO").status();
}

}  // namespace

Status use_trusted_roots(CURL* handle) {
  return kRootsAtRunTime ? use_roots_found_at_run_time(handle) : use_built_in_roots(handle);
}

}  // namespace bfs
