/*
 * Prints each outcome as it comes and keeps the exit status for the end of the run; only missing
 * randomness stops the run.
 */
#include "upload/console_report.h"

#include "exit_status.h"
#include "platform/process.h"
#include "text/printable.h"

namespace bfs {

bool ConsoleReport::take(const ImageOutcome& outcome) {
  using Kind = ImageOutcome::Kind;
  if (outcome.kind == Kind::kNoRandomness) {
    status_ = kUsageError;  // the process ends with no message of its own
    return false;
  }
  console_.line({outcome.line});
  if (outcome.kind == Kind::kUndecodable) {
    console_.write_err(fatal_report_line(local_timestamp(), printable_text(outcome.fatal_message)));
  }
  // The status is never set back, so one failed image decides it even when later ones are
  // uploaded.
  if (outcome.kind != Kind::kUploaded) status_ = kNotAllUploaded;
  return true;
}

std::string fatal_report_line(std::string_view timestamp, std::string_view message) {
  std::string line(timestamp);
  line += ' ';
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

}  // namespace bfs
