#include "http/address.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "text/ascii.h"

namespace bfs {
namespace {

// libcurl's URL parser: a pure function of the text, with handles owned here.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;  // a string that libcurl allocated

// Schemes unknown to libcurl (such as "socks5") are accepted so the caller can judge them.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

Error parse_error(CURLUcode code) { return Error{curl_url_strerror(code)}; }

// The part, or "" when the address has none.
std::string get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return {};
  CurlText owned(raw);
  return owned ? std::string(owned.get()) : std::string();
}

// The whole address after `edit` changed a copy of it, or `fallback` if the parser fails
// (which it should not: the text came out of it). The fallback must not hold user info.
template <typename Edit>
std::string edited_text(const std::string& text, Edit edit, std::string fallback) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) {
    return fallback;
  }
  edit(url.get());
  std::string edited = get_part(url.get(), CURLUPART_URL);
  return edited.empty() ? fallback : edited;
}

}  // namespace

Expected<Address> Address::parse(std::string_view text) {
  CurlUrl url(curl_url());
  if (!url) return Error{"out of memory"};
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags);
  if (code != CURLUE_OK) return parse_error(code);

  Address address;
  address.text_ = get_part(url.get(), CURLUPART_URL);
  address.scheme_ = lower_ascii(get_part(url.get(), CURLUPART_SCHEME));
  address.host_ = lower_ascii(get_part(url.get(), CURLUPART_HOST));
  if (address.host_.size() >= 2 && address.host_.front() == '[' && address.host_.back() == ']') {
    address.host_ = address.host_.substr(1, address.host_.size() - 2);
  }
  address.user_ = get_part(url.get(), CURLUPART_USER);
  address.password_ = get_part(url.get(), CURLUPART_PASSWORD);
  std::string port = get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::from_chars(port.data(), port.data() + port.size(), address.port_);  // 0 when unknown
  return address;
}

Expected<Address> Address::resolve(std::string_view reference) const {
  CurlUrl url(curl_url());
  if (!url) return Error{"out of memory"};
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text_.c_str(), kParseFlags);
  if (code == CURLUE_OK) {
    code = curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), kParseFlags);
  }
  if (code != CURLUE_OK) return parse_error(code);
  return parse(get_part(url.get(), CURLUPART_URL));
}

std::string Address::referer_form() const {
  return edited_text(
      text_,
      [](CURLU* url) {
        curl_url_set(url, CURLUPART_USER, nullptr, 0);
        curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0);
        curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
      },
      scheme_ + "://" + host_ + "/");
}

std::string Address::display_form() const {
  if (password_.empty()) return text_;
  return edited_text(
      text_, [](CURLU* url) { curl_url_set(url, CURLUPART_PASSWORD, "***", 0); },
      scheme_ + "://" + host_ + "/");
}

}  // namespace bfs
