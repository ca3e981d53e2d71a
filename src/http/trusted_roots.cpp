/*
 * Chooses where root certificates are read from: the environment's values first, else a table
 * searched from the top. The caller's callbacks answer whether paths exist, so the choice depends
 * on nothing but the arguments and the table.
 */
#include "http/trusted_roots.h"

namespace bfs {
namespace {

struct SystemRoots {
  const char* bundle;
  const char* directory;  // "" when the system keeps none beside the bundle
};

constexpr SystemRoots kSystemRoots[] = {
    // update-ca-certificates (Debian, Ubuntu) and update-ca-trust (Arch) keep both.
    {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
    {"/etc/pki/tls/certs/ca-bundle.crt", ""},
    {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""},
    {"/etc/ssl/ca-bundle.pem", ""},
    {"/etc/ssl/cert.pem", ""},
};

}  // namespace

TrustedRoots find_trusted_roots(const RootsEnvironment& environment, const PathExists& exists) {
  if (!environment.cert_file.empty() || !environment.cert_dir.empty()) {
    return {std::string(environment.cert_file), std::string(environment.cert_dir)};
  }
  for (const SystemRoots& roots : kSystemRoots) {
    // The bundle alone decides whether an entry matches, even when its directory is what gets
    // returned. A directory whose bundle is missing is passed over.
    if (!exists(roots.bundle)) continue;
    std::string directory = roots.directory;
    if (!directory.empty() && exists(directory)) return {"", directory};
    return {roots.bundle, ""};
  }
  return {};
}

bool leave_out_built_in_bundle(std::string_view built_in_directory,
                               const PathExists& is_directory) {
  // The name is tested first, so the callback is not asked about an empty path.
  return !built_in_directory.empty() && is_directory(std::string(built_in_directory));
}

}  // namespace bfs
