// The libraries linked into this program, for `bfs-upload --version`.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "version/version_text.h"

namespace bfs {

// libcurl, its TLS back end, nghttp2, zlib, c-ares (where libcurl resolves with it), the QR
// library and the HTTP server library, with the versions they report at run time.
std::vector<LibraryVersion> linked_library_versions();

// The Debian versions of the packages the static libraries were built from, as the deps script
// recorded them; empty for a build that links the system's shared libraries.
std::span<const PackageVersion> recorded_debian_versions();

// The whole text of `bfs-upload --version`.
std::string program_version_text();

}  // namespace bfs
