// Sets options on an easy handle one after another and keeps the first failure: an option that
// does not take effect would change what the service or the user sees.
#pragma once

#include <curl/curl.h>

#include <string>

#include "expected.h"

namespace bfs {

class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : handle_(handle) {}

  // `name` is the option's name, for the failure text.
  template <typename T>
  CurlOptions& set(CURLoption option, T value, const char* name) {
    if (failure_.empty()) {
      CURLcode code = curl_easy_setopt(handle_, option, value);
      if (code != CURLE_OK) failure_ = std::string(name) + ": " + curl_easy_strerror(code);
    }
    return *this;
  }

  // "cannot set <option>: <reason>" for the first option that failed.
  Status status() const {
    if (failure_.empty()) return ok();
    return Error{"cannot set " + failure_};
  }

 private:
  CURL* handle_;
  std::string failure_;
};

}  // namespace bfs
