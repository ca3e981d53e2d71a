/*
 * Checks how a source of trusted root certificates is picked from the environment and from the
 * paths that exist. find_trusted_roots() gets the variables' values and a function that tells
 * whether a path exists, and answers with a bundle, a directory or neither.
 * leave_out_built_in_bundle() is asked in the same way whether a hashed directory makes the
 * built-in bundle needless. Both take the file system as a function, so the results do not depend
 * on the machine running the tests.
 */
#include "http/trusted_roots.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bfs {
namespace {

constexpr const char* kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kDebianDirectory = "/etc/ssl/certs";
constexpr const char* kFedoraBundle = "/etc/pki/tls/certs/ca-bundle.crt";
constexpr const char* kFedoraExtracted = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
constexpr const char* kOpenSuseBundle = "/etc/ssl/ca-bundle.pem";
constexpr const char* kAlpineBundle = "/etc/ssl/cert.pem";

TEST(TrustedRootsTest, Choices) {
  struct Case {
    const char* name;
    RootsEnvironment environment;
    std::set<std::string> existing;
    TrustedRoots expected;
  };
  // The Debian directory is chosen only where the Debian bundle exists too. The openSUSE and
  // Alpine cases have the same directory without that bundle, and there their own bundle must win.
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}},
      // The variables win, as given, whether or not the paths exist.
      {"SSL_CERT_FILE", {"/opt/roots.pem", ""}, {kDebianBundle}, {"/opt/roots.pem", ""}},
      {"SSL_CERT_DIR", {"", "/opt/roots"}, {kDebianBundle}, {"", "/opt/roots"}},
      {"both variables", {"/opt/roots.pem", "/opt/roots"}, {}, {"/opt/roots.pem", "/opt/roots"}},
      // The systems.
      {"Debian with its hashed directory",
       {},
       {kDebianBundle, kDebianDirectory},
       {"", kDebianDirectory}},
      {"Debian bundle alone", {}, {kDebianBundle}, {kDebianBundle, ""}},
      {"Fedora", {}, {kFedoraBundle, kFedoraExtracted}, {kFedoraBundle, ""}},
      {"Fedora's extracted bundle alone", {}, {kFedoraExtracted}, {kFedoraExtracted, ""}},
      {"openSUSE, whose /etc/ssl/certs has no Debian bundle",
       {},
       {kOpenSuseBundle, kDebianDirectory},
       {kOpenSuseBundle, ""}},
      {"Alpine", {}, {kAlpineBundle, kDebianDirectory}, {kAlpineBundle, ""}},
      // Several: the order of the list decides.
      {"Debian before Fedora", {}, {kFedoraBundle, kDebianBundle}, {kDebianBundle, ""}},
      {"Fedora before Alpine", {}, {kAlpineBundle, kFedoraBundle}, {kFedoraBundle, ""}},
  };
  for (const Case& c : cases) {
    // A path exists when the case lists it, be it a file or a directory.
    auto exists = [&](const std::string& path) { return c.existing.count(path) > 0; };
    TrustedRoots roots = find_trusted_roots(c.environment, exists);
    EXPECT_EQ(roots.bundle, c.expected.bundle) << c.name;
    // Bundle and directory are compared apart, so a failure shows which of the two is wrong. An
    // empty string means that one is not used.
    EXPECT_EQ(roots.directory, c.expected.directory) << c.name;
  }
}

TEST(TrustedRootsTest, BuiltInBundleLeftOutForItsHashedDirectory) {
  struct Case {
    const char* name;
    const char* built_in_directory;
    std::set<std::string> directories;
    bool left_out;
  };
  // The answer is true only if the built-in directory is named and that same path is there.
  // Another existing directory does not count, for leaving the bundle out would then leave no
  // roots to check against.
  const Case cases[] = {
      {"no directory built in", "", {kDebianDirectory}, false},
      {"the directory is there", kDebianDirectory, {kDebianDirectory}, true},
      {"the directory is missing", kDebianDirectory, {}, false},
      {"another directory is there", kDebianDirectory, {"/etc/pki/tls/certs"}, false},
  };
  for (const Case& c : cases) {
    auto is_directory = [&](const std::string& path) { return c.directories.count(path) > 0; };
    EXPECT_EQ(leave_out_built_in_bundle(c.built_in_directory, is_directory), c.left_out) << c.name;
  }
}

}  // namespace
}  // namespace bfs
