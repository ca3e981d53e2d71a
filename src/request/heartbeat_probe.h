// Asks whoever listens on a local port whether it is an image server, for the message of a
// server that cannot have its port.
#pragma once

#include <cstdint>
#include <string>

namespace bfs {

// Whether POST http://<host>:<port>/heartbeat is answered as an image server answers it
// ({"success":true,"result":"alive"}), within a second and without a proxy. `host` is an IP
// address ("127.0.0.1", "::1").
bool image_server_answers(const std::string& host, std::uint16_t port);

}  // namespace bfs
