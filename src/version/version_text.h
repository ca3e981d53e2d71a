// The text of `bfs-upload --version`: the program's version, then one line per library inside.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bfs {

// A library as it reports itself at run time.
struct LibraryVersion {
  std::string name;     // "libcurl", "OpenSSL", "Schannel", "nghttp2", ...
  std::string version;  // its own version text; empty when it has none (Schannel)
};

// The Debian version of the package a static library was built from, recorded at build time.
struct PackageVersion {
  std::string_view library;  // as in LibraryVersion::name
  std::string_view debian_version;
};

// "bfs-upload VERSION", then "NAME VERSION" for each library in order, with " (Debian V)" after
// a library that `packages` names. Each line ends with a line feed alone.
std::string version_text(std::string_view program_version,
                         const std::vector<LibraryVersion>& libraries,
                         std::span<const PackageVersion> packages);

// A TLS back end's text as libcurl gives it ("OpenSSL/3.0.15", "Schannel") as a name and a
// version.
LibraryVersion split_name_and_version(std::string_view text);

}  // namespace bfs
