// Schannel checks the server's certificate itself, but the session token must not rest on that
// alone: defence in depth against a TLS stack that accepts too much (there are Schannel
// implementations that take any certificate at all, or ignore the protocols libcurl disables).
// So the program checks again before the request goes out: the chain against the system's
// trusted roots, then the system's SSL policy for the host name, and the negotiated protocol.
// No revocation check: it would need the network and fails for certificates that name no
// revocation source.
// The check is part of the TLS handshake and has what is left of its time. Building the chain
// may fetch a missing issuer certificate from the address the certificate names (its AIA
// extension), and not every system bounds that fetch by the timeout it is given (wine's waits
// for an answer without end). So the chain is built on a thread of its own, waited for no
// longer than the time left; a build no longer waited for goes on alone and frees what it holds.
// curl.h brings winsock2.h, which must come before windows.h.
#include "platform/tls_peer_check.h"
// After windows.h, which they need. The extra fields hold the URL-retrieval timeout.
#define SECURITY_WIN32
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/wide_text_win.h"
#include "request/curl_info.h"

namespace bfs {
namespace {

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The longest that one fetch of a missing issuer certificate may take, where the system honours
// it; never longer than what is left of the handshake's time.
constexpr std::chrono::milliseconds kUrlRetrievalTimeout{10'000};

const Error kUnknownAuthority{"x509: certificate signed by unknown authority"};
const Error kNotTimeValid{"x509: certificate has expired or is not yet valid"};
const Error kWrongUsage{"x509: certificate specifies an incompatible key usage"};

// The DNS names in the certificate's subject alternative names, for the wrong-host message.
std::vector<std::string> dns_names(const CERT_CONTEXT* certificate) {
  std::vector<std::string> names;
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return names;
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &size)) {
    return names;
  }
  std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreeDeleter> owner(decoded);
  for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr) {
      names.push_back(from_wide(entry.pwszDNSName));
    }
  }
  return names;
}

Error wrong_host(const CERT_CONTEXT* certificate, const std::string& host) {
  std::vector<std::string> names = dns_names(certificate);
  if (names.empty()) {
    return Error{"x509: certificate is not valid for any names, but wanted to match " + host};
  }
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
  return Error{"x509: certificate is valid for " + listed + ", not " + host};
}

// The chain's own status, read before the SSL policy check: a policy check that lets an unknown
// issuer pass (as some implementations' does) is then not the only guard.
Status check_trust_status(DWORD error_status) {
  if (error_status & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID)) {
    return kNotTimeValid;
  }
  if (error_status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                      CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) {
    return kUnknownAuthority;
  }
  if (error_status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return kWrongUsage;
  if (error_status & CERT_TRUST_IS_REVOKED) return Error{"x509: certificate has been revoked"};
  // Without a revocation check these say nothing; everything else is a fault of the chain.
  const DWORD kRevocationUnknown =
      CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  if (error_status & ~kRevocationUnknown) {
    char text[80];
    std::snprintf(text, sizeof text, "x509: certificate chain not trusted (status 0x%lx)",
                  static_cast<unsigned long>(error_status));
    return Error{text};
  }
  return ok();
}

Status check_ssl_policy(const CERT_CHAIN_CONTEXT* chain, const CERT_CONTEXT* certificate,
                        const std::string& host) {
  std::wstring server_name = to_wide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return Error{"x509: the system's SSL policy check failed"};
  }
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
      return ok();
    case CERT_E_CN_NO_MATCH:
      return wrong_host(certificate, host);
    case CERT_E_EXPIRED:
      return kNotTimeValid;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
      return kUnknownAuthority;
    case CERT_E_WRONG_USAGE:
      return kWrongUsage;
    default: {
      char text[80];
      std::snprintf(text, sizeof text, "x509: certificate rejected by the SSL policy (0x%08lx)",
                    static_cast<unsigned long>(status.dwError));
      return Error{text};
    }
  }
}

// TLS 1.2 at least: libcurl asks Schannel for it, but an Schannel that ignores the request
// completes a TLS 1.1 handshake all the same.
Status check_protocol(CtxtHandle* context) {
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
    return Error{"tls: cannot read the negotiated protocol version"};
  }
  struct Old {
    DWORD bits;
    const char* name;
  };
  static constexpr Old kTooOld[] = {{SP_PROT_SSL2, "SSL 2.0"},
                                    {SP_PROT_SSL3, "SSL 3.0"},
                                    {SP_PROT_TLS1_0, "TLS 1.0"},
                                    {SP_PROT_TLS1_1, "TLS 1.1"}};
  for (const Old& old : kTooOld) {
    if (info.dwProtocol & old.bits) {
      return Error{std::string("tls: server negotiated ") + old.name +
                   ", but at least TLS 1.2 is required"};
    }
  }
  return ok();
}

// The chain for the server's certificate, for server authentication; null when none could be
// built. The certificate's own store holds the intermediates that the server sent with it.
Chain build_chain_now(const CERT_CONTEXT* certificate, std::chrono::milliseconds fetch_limit) {
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  parameters.dwUrlRetrievalTimeout = static_cast<DWORD>(fetch_limit.count());
  const CERT_CHAIN_CONTEXT* built = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters,
                               0, nullptr, &built)) {
    return nullptr;
  }
  return Chain(built);
}

// The chain, built on a thread of its own and waited for no longer than `time_left`.
Expected<Chain> build_chain(const CERT_CONTEXT* certificate,
                            std::chrono::steady_clock::duration time_left,
                            const std::string& timed_out) {
  // Shared by the caller and the thread: whichever lets go last frees it.
  struct Build {
    Certificate certificate;
    std::chrono::milliseconds fetch_limit;
    std::promise<Chain> chain;
  };
  auto build = std::make_shared<Build>();
  build->certificate.reset(CertDuplicateCertificateContext(certificate));
  build->fetch_limit = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(time_left),
                                  std::chrono::milliseconds(1), kUrlRetrievalTimeout);
  std::future<Chain> chain = build->chain.get_future();
  try {
    std::thread([build] {
      build->chain.set_value(build_chain_now(build->certificate.get(), build->fetch_limit));
    }).detach();
  } catch (const std::system_error&) {
    return Error{"x509: cannot start checking the certificate chain"};
  }
  if (chain.wait_for(time_left) != std::future_status::ready) return Error{timed_out};
  return chain.get();
}

}  // namespace

Status check_tls_peer(CURL* handle, const std::string& host,
                      std::chrono::steady_clock::duration time_left, const std::string& timed_out) {
  // Nothing to check on a plain connection (a redirect to http://).
  char* scheme = nullptr;  // libcurl's own string
  if (get_curl_info<CURLINFO_SCHEME>(handle, &scheme) != CURLE_OK || scheme == nullptr ||
      (std::string_view(scheme) != "https" && std::string_view(scheme) != "HTTPS")) {
    return ok();
  }
  curl_tlssessioninfo* session = nullptr;
  if (get_curl_info<CURLINFO_TLS_SSL_PTR>(handle, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_SCHANNEL || session->internals == nullptr) {
    return Error{"x509: no TLS session to take the server's certificate from"};
  }
  auto* context = static_cast<CtxtHandle*>(session->internals);
  if (Status protocol = check_protocol(context); !protocol) return protocol;
  const CERT_CONTEXT* remote = nullptr;
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK ||
      remote == nullptr) {
    return Error{"x509: the server sent no certificate"};
  }
  Certificate certificate(remote);

  Expected<Chain> chain = build_chain(certificate.get(), time_left, timed_out);
  if (!chain) return Error{chain.error()};
  if (!*chain) return kUnknownAuthority;

  if (Status trusted = check_trust_status((*chain)->TrustStatus.dwErrorStatus); !trusted) {
    return trusted;
  }
  return check_ssl_policy(chain->get(), certificate.get(), host);
}

}  // namespace bfs
