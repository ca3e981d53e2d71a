#include "version/version_text.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "version/library_versions.h"

namespace bfs {
namespace {

TEST(VersionTextTest, Table) {
  const PackageVersion packages[] = {
      {"libcurl", "7.88.1-10+deb12u12"},
      {"OpenSSL", "3.0.15-1~deb12u1"},
      {"zlib", "1:1.2.13.dfsg-1"},
  };
  struct Case {
    std::vector<LibraryVersion> libraries;
    std::span<const PackageVersion> packages;
    std::string text;
  };
  const Case cases[] = {
      // A build on the system's shared libraries: their own versions only.
      {{{"libcurl", "7.88.1"}, {"OpenSSL", "3.0.15"}, {"nghttp2", "1.52.0"}},
       {},
       "bfs-upload 1.2.3\nlibcurl 7.88.1\nOpenSSL 3.0.15\nnghttp2 1.52.0\n"},
      // A static build: the Debian version beside each library the deps script recorded.
      {{{"libcurl", "7.88.1"}, {"OpenSSL", "3.0.15"}, {"nghttp2", "1.52.0"}, {"zlib", "1.2.13"}},
       packages,
       "bfs-upload 1.2.3\n"
       "libcurl 7.88.1 (Debian 7.88.1-10+deb12u12)\n"
       "OpenSSL 3.0.15 (Debian 3.0.15-1~deb12u1)\n"
       "nghttp2 1.52.0\n"
       "zlib 1.2.13 (Debian 1:1.2.13.dfsg-1)\n"},
      // A library without a version of its own (Windows' TLS stack).
      {{{"Schannel", ""}}, packages, "bfs-upload 1.2.3\nSchannel\n"},
      {{}, packages, "bfs-upload 1.2.3\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_text("1.2.3", c.libraries, c.packages), c.text);
  }
}

TEST(VersionTextTest, SplitsATlsBackEnd) {
  struct Case {
    std::string text, name, version;
  };
  const Case cases[] = {
      {"OpenSSL/3.0.15", "OpenSSL", "3.0.15"},
      {"Schannel", "Schannel", ""},
      {"GnuTLS/3.7.9", "GnuTLS", "3.7.9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    LibraryVersion got = split_name_and_version(c.text);
    EXPECT_EQ(got.name, c.name) << c.text;
    EXPECT_EQ(got.version, c.version) << c.text;
  }
}

// The libraries as this build links them: libcurl first, with the version it reports, and a
// recorded Debian version only for a library the program holds, of the same upstream version.
TEST(LibraryVersionsTest, NameWhatIsLinked) {
  std::vector<LibraryVersion> libraries = linked_library_versions();
  ASSERT_FALSE(libraries.empty());
  EXPECT_EQ(libraries[0].name, "libcurl");
  EXPECT_EQ(libraries[0].version, curl_version_info(CURLVERSION_NOW)->version);
  for (const PackageVersion& package : recorded_debian_versions()) {
    auto linked = std::find_if(libraries.begin(), libraries.end(),
                               [&](const LibraryVersion& l) { return l.name == package.library; });
    ASSERT_NE(linked, libraries.end()) << package.library;
    // "1:1.2.13.dfsg-1" holds "1.2.13": the upstream version is inside the Debian one.
    EXPECT_NE(package.debian_version.find(linked->version), std::string_view::npos)
        << package.library << " " << package.debian_version;
  }
  std::string text = program_version_text();
  EXPECT_TRUE(text.starts_with("bfs-upload " BFS_VERSION "\nlibcurl ")) << text;
}

}  // namespace
}  // namespace bfs
