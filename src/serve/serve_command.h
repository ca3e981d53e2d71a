// `bfs-upload serve`: the local image server that Markdown editors call.
#pragma once

#include "console.h"
#include "request/transport.h"
#include "serve/serve_options.h"

namespace bfs {

// Serves until SIGINT or SIGTERM (on Windows Ctrl-C, Ctrl-Break or the console's close) and
// returns the exit status: 0 after such an end, 1 when it could not start (a port in use, say),
// 2 for options that cannot work (a non-loopback address without a secret, say). The transport
// is made once, at start, and carries every upload.
int run_serve(const ServeOptions& options, Console& console,
              const TransportFactory& make_transport);

}  // namespace bfs
