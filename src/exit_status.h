// The program's exit statuses, which editors and scripts read.
#pragma once

namespace bfs {

enum ExitStatus : int {
  kAllUploaded = 0,     // every image uploaded, no image given, help or versions shown
  kNotAllUploaded = 1,  // an image was not uploaded, or the reply was not a reply record
  kUsageError = 2,      // bad command line (an unreadable credential file too), or no random source
};

}  // namespace bfs
