// One run of the program: the command line in, console lines and an exit status out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "exit_status.h"
#include "expected.h"
#include "progress/progress.h"
#include "request/transport.h"

namespace bfs {

// `argv` holds the program name first. The transport is made once, and only when there is an
// image to upload (or a server to run). Images are uploaded one after another; the first
// image that cannot be read or sent ends the run. `progress` is told about each image's send
// (the transport reports the bytes) and is done with it before the image's line is written.
int run(const std::vector<std::string>& argv, Console& console,
        const TransportFactory& make_transport, Progress& progress = no_progress());

}  // namespace bfs
