/*
 * Picks the clipboard programs worth trying from the two display variables, and supplies for each
 * the argument list to run, the reading of its error text and the message for when none is
 * installed. The functions are pure and share no state. The list from clipboard_tools fits
 * missing_tool_message, which names the tools in the same order.
 */
#include "clipboard/clipboard_tool.h"

namespace bfs {

std::vector<ClipboardTool> clipboard_tools(std::string_view wayland_display,
                                           std::string_view display) {
  std::vector<ClipboardTool> tools;
  if (!wayland_display.empty()) tools.push_back(ClipboardTool::wl_paste);
  if (!display.empty()) tools.push_back(ClipboardTool::xclip);
  return tools;
}

std::string_view tool_program(ClipboardTool tool) {
  return tool == ClipboardTool::wl_paste ? "wl-paste" : "xclip";
}

std::string_view tool_package(ClipboardTool tool) {
  return tool == ClipboardTool::wl_paste ? "wl-clipboard" : "xclip";
}

std::vector<std::string> list_types_command(ClipboardTool tool) {
  if (tool == ClipboardTool::wl_paste) return {"wl-paste", "--list-types"};
  return {"xclip", "-selection", "clipboard", "-target", "TARGETS", "-out"};
}

std::vector<std::string> read_type_command(ClipboardTool tool, std::string_view type) {
  if (tool == ClipboardTool::wl_paste) return {"wl-paste", "--type", std::string(type)};
  return {"xclip", "-selection", "clipboard", "-target", std::string(type), "-out"};
}

// Only the start of the text is compared, so details after it do not matter. The xclip wording
// names TARGETS, the target that list_types_command asks for, so its failure on another type does
// not match.
bool says_clipboard_empty(ClipboardTool tool, std::string_view errors) {
  if (tool == ClipboardTool::wl_paste) {
    // wl-clipboard 2.x, and the words of the versions before it.
    return errors.starts_with("No selection") || errors.starts_with("Nothing is copied");
  }
  // No owner of the selection: nobody answers for any target.
  return errors.starts_with("Error: target TARGETS not available");
}

std::string missing_tool_message(const std::vector<ClipboardTool>& tried) {
  std::string message = "cannot read the clipboard: ";
  if (tried.empty())
    return message + "no desktop session (neither WAYLAND_DISPLAY nor DISPLAY is set)";
  if (tried.size() == 1) {
    return message + std::string(tool_program(tried[0])) +
           " is not installed (install the package " + std::string(tool_package(tried[0])) + ")";
  }
  // With both tools tried this gives "neither wl-paste nor xclip is installed (install the package
  // wl-clipboard, or xclip)".
  message += "neither " + std::string(tool_program(tried[0]));
  for (std::size_t i = 1; i < tried.size(); ++i)
    message += " nor " + std::string(tool_program(tried[i]));
  message += " is installed (install the package " + std::string(tool_package(tried[0]));
  for (std::size_t i = 1; i < tried.size(); ++i)
    message += ", or " + std::string(tool_package(tried[i]));
  return message + ")";
}

}  // namespace bfs
