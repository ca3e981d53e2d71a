// Fuzz target for the sign-in's replies: any bytes in, read as each of its replies and as the
// Set-Cookie lines of one; the invariants that keep the screen and the credential files safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "login/login_reply.h"
#include "login/set_cookie.h"
#include "valid_utf8.h"

namespace {

// A failure is one line of bounded length: the service's message is cut at 200 bytes.
constexpr std::size_t kMaxFailureText = 400;

bool one_short_line(const std::string& text) {
  if (text.empty() || text.size() > kMaxFailureText) return false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return bfs::testing::is_valid_utf8(text);
}

bool printable_ascii(std::string_view text, bool semicolon_allowed) {
  for (char c : text) {
    if (c <= ' ' || c >= 0x7F || (!semicolon_allowed && c == ';')) return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > bfs::fuzz::kMaxInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (bfs::Expected<bfs::QrOffer> offer = bfs::read_qr_offer(bytes)) {
    FUZZ_CHECK(offer->url.starts_with("https://"));
    FUZZ_CHECK(offer->url.size() <= bfs::kMaxLoginAddress);
    FUZZ_CHECK(printable_ascii(offer->url, true));
    FUZZ_CHECK(offer->key.size() <= bfs::kMaxQrKey && printable_ascii(offer->key, false));
    FUZZ_CHECK(offer->key.find_first_of("&=#?%/+") == std::string::npos);
  } else {
    FUZZ_CHECK(one_short_line(offer.error()));
  }

  if (bfs::Expected<bfs::PollState> state = bfs::read_poll_answer(bytes); !state) {
    FUZZ_CHECK(one_short_line(state.error()));
  }

  if (bfs::Expected<std::string> name = bfs::read_signed_in_name(bytes)) {
    FUZZ_CHECK(bfs::testing::is_valid_utf8(*name));
  } else {
    FUZZ_CHECK(one_short_line(name.error()));
  }

  // The same bytes as the Set-Cookie values of a reply, one a line.
  std::vector<std::string> lines;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const bfs::CookieOrigin origin{"passport.bilibili.com", true, 1'700'000'000};
  for (const char* name : {"SESSDATA", "bili_jct"}) {
    if (bfs::Expected<std::string> value = bfs::cookie_value(lines, name, origin)) {
      // It goes into a file whose first line is read back, and into a Cookie header.
      FUZZ_CHECK(printable_ascii(*value, false));
      FUZZ_CHECK(value->find_first_of(",\\") == std::string::npos);
    } else {
      FUZZ_CHECK(one_short_line(value.error()));
    }
  }
  return 0;
}
