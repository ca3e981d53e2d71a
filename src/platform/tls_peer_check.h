// An extra check of the server's certificate after the TLS handshake, before anything of the
// request is sent. Where the TLS library already verifies chain and host name against the
// system's trusted roots (OpenSSL), this passes; where it cannot be relied on, it checks.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "expected.h"

namespace bfs {

// `host` is the host name of the address the connection was made for. Building the chain may
// fetch a missing issuer certificate over the network: the check gives up when `time_left`
// has passed, and fails with `timed_out` as its cause.
Status check_tls_peer(CURL* handle, const std::string& host,
                      std::chrono::steady_clock::duration time_left, const std::string& timed_out);

}  // namespace bfs
