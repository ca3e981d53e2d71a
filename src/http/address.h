// An absolute web address, taken apart and resolved by libcurl's URL parser (no I/O).
#pragma once

#include <string>
#include <string_view>

#include "expected.h"

namespace bfs {

class Address {
 public:
  // `text` must be absolute ("scheme://host..."); any scheme is accepted. Fails with the
  // parser's reason.
  static Expected<Address> parse(std::string_view text);

  // The address that `reference` names when it is met at this address, as in a Location
  // header: absolute, or relative to this one ("/path", "name", "//host/path", "?query").
  Expected<Address> resolve(std::string_view reference) const;

  const std::string& text() const { return text_; }          // the whole address
  const std::string& scheme() const { return scheme_; }      // lower case
  const std::string& host() const { return host_; }          // lower case, IPv6 without brackets
  int port() const { return port_; }                         // as given, else the scheme's default
  const std::string& user() const { return user_; }          // as written, percent-encoded
  const std::string& password() const { return password_; }  // as written, percent-encoded

  // Without user name, password and fragment: what a Referer header may show.
  std::string referer_form() const;
  // With any password replaced by "***": what an error text may show.
  std::string display_form() const;

 private:
  Address() = default;

  std::string text_, scheme_, host_, user_, password_;
  int port_ = 0;
};

}  // namespace bfs
