#include "request/curl_global.h"

#include <string>

namespace bfs {
namespace {

// The outcome of the living CurlGlobal's set-up; "failed" while there is none.
CURLcode global_code = CURLE_FAILED_INIT;

}  // namespace

CurlGlobal::CurlGlobal() : code_(curl_global_init(CURL_GLOBAL_DEFAULT)) { global_code = code_; }

CurlGlobal::~CurlGlobal() {
  global_code = CURLE_FAILED_INIT;
  if (code_ == CURLE_OK) curl_global_cleanup();
}

Status curl_global_status() {
  if (global_code != CURLE_OK)
    return Error{std::string("libcurl: ") + curl_easy_strerror(global_code)};
  return ok();
}

}  // namespace bfs
