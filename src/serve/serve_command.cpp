#include "serve/serve_command.h"

#include "exit_status.h"

namespace bfs {

int run_serve(const ServeOptions& /*options*/, Console& console,
              const TransportFactory& /*make_transport*/) {
  console.error_line({"serve: not available in this build"});
  return kNotAllUploaded;
}

}  // namespace bfs
