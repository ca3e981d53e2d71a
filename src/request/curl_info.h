// Reads what libcurl knows about a transfer. curl_easy_getinfo writes through a varargs
// pointer whose type curl.h checks only for C: here the item is a template argument and the
// pointer must be to the type libcurl writes for it.
#pragma once

#include <curl/curl.h>

#include <concepts>
#include <type_traits>

namespace bfs {

namespace curl_info_detail {

template <CURLINFO info, typename T>
consteval bool gives() {
  constexpr long kind = static_cast<long>(info) & CURLINFO_TYPEMASK;
  if (kind == CURLINFO_STRING) return std::same_as<T, char*>;
  if (kind == CURLINFO_LONG) return std::same_as<T, long>;
  if (kind == CURLINFO_DOUBLE) return std::same_as<T, double>;
  if (kind == CURLINFO_PTR) {
    return std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>;
  }
  if (kind == CURLINFO_SOCKET) return std::same_as<T, curl_socket_t>;
  if (kind == CURLINFO_OFF_T) return std::same_as<T, curl_off_t>;
  return false;
}

}  // namespace curl_info_detail

// Whether libcurl writes `info` as a value of type T. The item's type bits (CURLINFO_TYPEMASK)
// say the type; CURLINFO_PTR shares its bits with CURLINFO_SLIST (a list is an object pointer).
template <typename T, CURLINFO info>
concept CurlInfoValue = curl_info_detail::gives<info, T>();

// curl_easy_getinfo for `info`, into a value of the type libcurl writes.
template <CURLINFO info, CurlInfoValue<info> T>
CURLcode get_curl_info(CURL* handle, T* value) noexcept {
  return curl_easy_getinfo(handle, info, value);
}

}  // namespace bfs
