// One run of the program: the command line in, console lines and an exit status out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "expected.h"
#include "progress/progress.h"
#include "request/transport.h"

namespace bfs {

// Exit statuses, which editors and scripts read.
enum ExitStatus : int {
  kAllUploaded = 0,     // every image uploaded, no image given, help or versions shown
  kNotAllUploaded = 1,  // an image was not uploaded, or the reply was not a reply record
  kUsageError = 2,      // bad command line (an unreadable credential file too), or no random source
};

// Makes the transport for the run's uploads; called at most once, and only when there is an
// image to upload.
using TransportFactory = std::function<Expected<std::unique_ptr<Transport>>()>;

// `argv` holds the program name first. Images are uploaded one after another; the first
// image that cannot be read or sent ends the run. `progress` is told about each image's send
// (the transport reports the bytes) and is done with it before the image's line is written.
int run(const std::vector<std::string>& argv, Console& console,
        const TransportFactory& make_transport, Progress& progress = no_progress());

// The dated line of a fatal report: "YYYY/MM/DD HH:MM:SS message", ended by a line feed.
std::string fatal_report_line(std::string_view timestamp, std::string_view message);

}  // namespace bfs
