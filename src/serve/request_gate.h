// Who gets an answer from the server, decided from a request's head alone, before any of its
// body is read: the Host it was sent to (DNS rebinding), the Origin of a web page that sent it,
// the secret, and the route. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bfs {

// What of a request's head the gate looks at; a header that is absent is nothing.
struct RequestHead {
  std::string_view method;
  std::string_view path;  // without the query
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;     // "Bearer <secret>"
  std::optional<std::string_view> picgo_secret;      // X-PicGo-Secret
  std::optional<std::string_view> key_parameter;     // ?key=, decoded
  std::optional<std::string_view> secret_parameter;  // ?secret=, decoded
};

struct GatePolicy {
  std::uint16_t port = 0;
  std::string listen_host;  // as --host gave it ("127.0.0.1", "::1", "192.168.1.5")
  std::vector<std::string> allowed_origins;  // normalized (serve_options.h)
  std::optional<std::string> secret;
};

enum class Route {
  kUpload,     // POST /upload
  kHeartbeat,  // POST /heartbeat
  kPreflight,  // OPTIONS from an allowed origin
};

struct GateVerdict {
  std::optional<Route> route;  // the request goes on; else it is refused
  int status = 200;            // the refusal's HTTP status
  std::string message;         // the refusal's message, for the reply and the log
  // The allowed origin to name in Access-Control-Allow-Origin, when the request has one.
  std::optional<std::string> allow_origin;
};

// In this order: a Host that is not this server's address, 403; an Origin that is not allowed
// ("null" included), 403; OPTIONS from an allowed origin, a preflight; another path, 404; a
// method other than POST, 405; then, when a secret is set, an upload without it, 401 (the
// heartbeat tells only that the server runs, and answers without one).
GateVerdict check_request(const RequestHead& head, const GatePolicy& policy);

// Whether `host` (a Host header) names this server: "127.0.0.1", "localhost" or "[::1]", or the
// address it listens on, each with the port (also without it for port 80); in any case.
bool host_is_ours(std::string_view host, std::string_view listen_host, std::uint16_t port);

// Whether any secret presented equals `secret`, each compared in time that depends on the
// lengths only, never on where the bytes differ.
bool secret_presented(const RequestHead& head, std::string_view secret);

}  // namespace bfs
