// The command line's report of an upload: a line per image on standard output, the dated
// report of a reply that is not the service's JSON on standard error, and the exit status.
#pragma once

#include "console.h"
#include "upload/upload_loop.h"

namespace bfs {

class ConsoleReport final : public OutcomeReport {
 public:
  explicit ConsoleReport(Console& console) : console_(console) {}

  // Prints the image's line; the next image is tried after a refusal by the service.
  bool take(const ImageOutcome& outcome) override;

  // kAllUploaded while every image was uploaded; kNotAllUploaded after any other outcome but
  // kNoRandomness, which gives kUsageError.
  int exit_status() const { return status_; }

 private:
  Console& console_;
  int status_ = 0;
};

// The dated line of a fatal report: "YYYY/MM/DD HH:MM:SS message", ended by a line feed.
std::string fatal_report_line(std::string_view timestamp, std::string_view message);

}  // namespace bfs
