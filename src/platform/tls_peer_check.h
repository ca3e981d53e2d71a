// An extra check of the server's certificate after the TLS handshake, before anything of the
// request is sent. Where the TLS library already verifies chain and host name against the
// system's trusted roots (OpenSSL), this passes; where it cannot be relied on, it checks.
#pragma once

#include <curl/curl.h>

#include <string>

#include "expected.h"

namespace bfs {

// `host` is the host name of the address the connection was made for.
Status check_tls_peer(CURL* handle, const std::string& host);

}  // namespace bfs
