// Sets options on an easy handle one after another and keeps the first failure: an option that
// does not take effect would change what the service or the user sees.
//
// curl_easy_setopt takes its value through varargs, and curl.h checks the value's type only
// for C: here the option is a template argument and its value must be of the type libcurl
// reads for it (a `long` option given an `int` would be read wrongly, without a warning).
#pragma once

#include <curl/curl.h>

#include <concepts>
#include <cstddef>
#include <string>
#include <type_traits>

#include "expected.h"

namespace bfs {

namespace curl_option_detail {

template <CURLoption option, typename T>
consteval bool takes() {
  constexpr long kind = static_cast<long>(option) / 10000 * 10000;
  constexpr bool null = std::same_as<T, std::nullptr_t>;
  constexpr bool pointer = std::is_pointer_v<T>;
  constexpr bool function = std::is_function_v<std::remove_pointer_t<T>>;
  if (kind == CURLOPTTYPE_LONG) return std::same_as<T, long>;
  if (kind == CURLOPTTYPE_OBJECTPOINT) return null || (pointer && !function);
  if (kind == CURLOPTTYPE_FUNCTIONPOINT) return null || (pointer && function);
  if (kind == CURLOPTTYPE_OFF_T) return std::same_as<T, curl_off_t>;
  if (kind == CURLOPTTYPE_BLOB) {
    return null || (pointer && std::same_as<std::remove_cv_t<std::remove_pointer_t<T>>, curl_blob>);
  }
  return false;
}

}  // namespace curl_option_detail

// Whether libcurl reads T as the value of `option`. The option's number says the type: its range
// of 10000 (CURLOPTTYPE_*; the string, list and callback-data options are object pointers).
template <typename T, CURLoption option>
concept CurlOptionValue = curl_option_detail::takes<option, T>();

// One option, for the places that cannot keep a failure text (a noexcept path).
template <CURLoption option, CurlOptionValue<option> T>
CURLcode set_curl_option(CURL* handle, T value) noexcept {
  return curl_easy_setopt(handle, option, value);
}

class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : handle_(handle) {}

  // `name` is the option's name, for the failure text.
  template <CURLoption option, CurlOptionValue<option> T>
  CurlOptions& set(T value, const char* name) {
    if (failure_.empty()) {
      CURLcode code = set_curl_option<option>(handle_, value);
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
