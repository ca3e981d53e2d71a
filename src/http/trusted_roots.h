// Which root certificates the program trusts, and where it finds them. A build whose libcurl
// has no roots built in (the static release build, which runs on any Linux distribution) takes
// the user's choice through SSL_CERT_FILE / SSL_CERT_DIR, else the first of the usual places of
// the distributions. A build whose libcurl has them built in keeps them, but takes them from
// their hashed directory alone where it can. No I/O: the caller says which paths exist.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace bfs {

// The values of OpenSSL's variables; "" when unset.
struct RootsEnvironment {
  std::string_view cert_file;  // SSL_CERT_FILE: a PEM bundle
  std::string_view cert_dir;   // SSL_CERT_DIR: a hashed directory
};

// What to hand to the TLS library; "" leaves that kind out.
struct TrustedRoots {
  std::string bundle;     // a file of PEM certificates, all parsed at the first connection
  std::string directory;  // a hashed directory, from which only the roots needed are read

  bool operator==(const TrustedRoots&) const = default;
};

using PathExists = std::function<bool(const std::string& path)>;

// If either variable is set, both variables exactly as given (a wrong path then fails with a
// message that names it, rather than silently trusting something else). Otherwise the first
// system bundle that exists, in this order:
//   /etc/ssl/certs/ca-certificates.crt                  Debian, Ubuntu, Arch
//   /etc/pki/tls/certs/ca-bundle.crt                    Fedora, RHEL
//   /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem   Fedora, RHEL
//   /etc/ssl/ca-bundle.pem                              openSUSE
//   /etc/ssl/cert.pem                                   Alpine
// where the first one comes with the hashed directory /etc/ssl/certs that the same tools keep,
// and the directory alone is used (faster) when it exists. Nothing when none exists.
TrustedRoots find_trusted_roots(const RootsEnvironment& environment, const PathExists& exists);

// For roots built into libcurl (a bundle, and the hashed directory of the same roots when it
// names one, "" otherwise): whether the bundle is left out. OpenSSL parses every certificate of
// a bundle at the first connection, some 20 ms; from the directory it loads only the roots it
// needs. Left out only when the directory is named and `is_directory` finds it; elsewhere
// nothing changes.
bool leave_out_built_in_bundle(std::string_view built_in_directory, const PathExists& is_directory);

}  // namespace bfs
