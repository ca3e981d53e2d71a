// The words after `bfs-upload serve`: where to listen, whom to answer, and whose session to
// upload with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expected.h"

namespace bfs {

// The port and address that the editors' image-server clients call by default.
inline constexpr std::uint16_t kDefaultServePort = 36677;
inline constexpr char kDefaultServeHost[] = "127.0.0.1";
// The origin of Obsidian's windows, whose plugins may call the server from there.
inline constexpr char kObsidianOrigin[] = "app://obsidian.md";

struct ServeOptions {
  bool show_help = false;  // "-h" or "--help"
  std::uint16_t port = kDefaultServePort;
  std::string host = kDefaultServeHost;  // an IP address, as given
  // Origins whose requests are answered (Obsidian's always, in lower case); a request from any
  // other origin is refused.
  std::vector<std::string> allowed_origins = {kObsidianOrigin};
  std::optional<std::string> secret_file;  // --secret-file PATH
  // token= and csrf= as given (both or neither); without them the login folder's files.
  std::optional<std::string> token;
  std::optional<std::string> csrf;
};

// Options are spelt with one dash or two, their values after "=" or as the next word:
// --port N, --host ADDR, --allow-origin ORIGIN (again for each origin), --secret-file PATH;
// "--" ends them. Then token=... csrf=... may follow. On failure: the line that says what was
// not understood ("flag provided but not defined: -x", "flag needs an argument: -port",
// "invalid value \"0\" for flag -port: ...", ...), before the usage.
Expected<ServeOptions> parse_serve_options(const std::vector<std::string>& args);

// An origin as a browser sends it, "scheme://host[:port]" in lower case without a path, or
// nothing for anything else ("null" included, which names no origin that could be allowed).
std::optional<std::string> normalized_origin(std::string_view origin);

}  // namespace bfs
