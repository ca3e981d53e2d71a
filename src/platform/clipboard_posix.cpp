// The clipboard of a Linux desktop, read through the desktop's own tool (wl-paste or xclip):
// first the types it offers, then the chosen image type's bytes.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "clipboard/clipboard_tool.h"
#include "clipboard/image_type.h"
#include "platform/child_process.h"
#include "platform/clipboard.h"
#include "platform/environment.h"
#include "text/printable.h"

namespace bfs {
namespace {

// The owner of the clipboard answers the tool; a busy program may take a moment, a hung one
// must not hold the upload. Making a large image into PNG takes the owner longest.
constexpr std::chrono::seconds kListTime{5};
constexpr std::chrono::seconds kReadTime{20};
constexpr std::size_t kListLimit = 64 * 1024;  // a list of type names
constexpr std::size_t kWordsShown = 200;

constexpr const char kFailed[] = "cannot read the clipboard: ";
constexpr const char kNoImage[] = "there is no image on the clipboard";

// The tool's first line on standard error, as it may be printed.
std::string first_words(const std::string& errors) {
  return shortened_printable_text(std::string_view(errors).substr(0, errors.find('\n')),
                                  kWordsShown);
}

// The message for a tool that did not give what it was asked for.
Error tool_failure(ClipboardTool tool, const ChildCommand& command, const ChildResult& result) {
  const std::string program(tool_program(tool));
  switch (result.end) {
    case ChildEnd::not_found:
      return Error{missing_tool_message({tool})};
    case ChildEnd::timed_out:
      return Error{kFailed + program + " did not finish within " +
                   std::to_string(command.time_limit.count() / 1000) + " s"};
    case ChildEnd::output_over_limit:
      return Error{kFailed + program + " wrote more than " + std::to_string(command.output_limit) +
                   " bytes"};
    case ChildEnd::exited:
      break;
  }
  std::string message =
      kFailed + program + " failed (exit status " + std::to_string(result.exit_status) + ")";
  const std::string words = first_words(result.errors);
  return Error{words.empty() ? message : message + ": " + words};
}

Expected<ClipboardImage> read_image(ClipboardTool tool, const ChildResult& listed,
                                    const ChildCommand& list, std::uint64_t limit) {
  if (listed.end == ChildEnd::exited && listed.exit_status != 0 &&
      says_clipboard_empty(tool, listed.errors)) {
    return Error{kNoImage};
  }
  if (listed.end != ChildEnd::exited || listed.exit_status != 0) {
    return tool_failure(tool, list, listed);
  }
  const std::optional<std::string> type = choose_image_type(listed.output);
  if (!type) return Error{kNoImage};

  ChildCommand read{read_type_command(tool, *type), kReadTime,
                    static_cast<std::size_t>(
                        std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()))};
  Expected<ChildResult> got = run_child_process(read);
  if (!got) return Error{kFailed + got.error()};
  if (got->end == ChildEnd::output_over_limit) {
    return Error{"the image on the clipboard is larger than " + std::to_string(limit) + " bytes"};
  }
  if (got->end != ChildEnd::exited || got->exit_status != 0) {
    return tool_failure(tool, read, *got);
  }
  if (got->output.empty()) return Error{"the image on the clipboard (" + *type + ") is empty"};
  return ClipboardImage{std::move(got->output), std::string(image_type_extension(*type))};
}

}  // namespace

Expected<ClipboardImage> read_clipboard_image(std::uint64_t limit) {
  const std::vector<ClipboardTool> tools =
      clipboard_tools(environment_variable("WAYLAND_DISPLAY"), environment_variable("DISPLAY"));
  for (ClipboardTool tool : tools) {
    const ChildCommand list{list_types_command(tool), kListTime, kListLimit};
    Expected<ChildResult> listed = run_child_process(list);
    if (!listed) return Error{kFailed + listed.error()};
    // Not installed: the next tool may serve the same session.
    if (listed->end == ChildEnd::not_found) continue;
    return read_image(tool, *listed, list, limit);
  }
  return Error{missing_tool_message(tools)};
}

}  // namespace bfs
