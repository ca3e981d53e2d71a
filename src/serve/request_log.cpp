/*
 * Formats the log line of one finished request and the summary of an upload that goes into it.
 * Both only build strings; writing them is left to the caller.
 */
#include "serve/request_log.h"

#include "text/printable.h"

namespace bfs {
namespace {

constexpr std::size_t kPathLimit = 200;
constexpr std::size_t kSummaryLimit = 1000;

}  // namespace

// Method, path and summary are each shortened to a limit, so a long request cannot make a long
// line.
std::string request_log_line(std::string_view timestamp, const RequestRecord& record) {
  return std::string(timestamp) + " " + shortened_printable_text(record.method, 16) + " " +
         shortened_printable_text(record.path, kPathLimit) + " " + std::to_string(record.status) +
         ": " + shortened_printable_text(record.summary, kSummaryLimit) + " (" +
         std::to_string(record.took.count()) + " ms)\n";
}

std::string upload_summary(std::optional<std::size_t> images, bool clipboard, std::size_t uploaded,
                           std::string_view failure) {
  std::string summary;
  // Without a count, `clipboard` and `uploaded` are ignored.
  if (!images) {
    summary = "nothing uploaded";
  } else if (clipboard) {
    summary =
        uploaded == 1 ? "the clipboard's image uploaded" : "the clipboard's image not uploaded";
  } else {
    // The plural follows the total, not the number uploaded: "0 of 1 image", "1 of 3 images".
    summary = std::to_string(uploaded) + " of " + std::to_string(*images) +
              (*images == 1 ? " image" : " images") + " uploaded";
  }
  if (!failure.empty()) summary += "; " + std::string(failure);
  return summary;
}

}  // namespace bfs
