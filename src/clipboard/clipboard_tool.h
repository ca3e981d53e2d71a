// Which program reads the clipboard of a Linux desktop, and how it is asked: the decisions
// around the tools, free of I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bfs {

enum class ClipboardTool {
  wl_paste,  // Wayland: wl-paste, of the package wl-clipboard
  xclip,     // X11: xclip, of the package xclip
};

// The tools to try, in order, in a session with these variables: wl-paste when
// WAYLAND_DISPLAY is set, then xclip when DISPLAY is set (XWayland shares the Wayland
// clipboard, so xclip serves there too when wl-paste is missing). None: no desktop session.
std::vector<ClipboardTool> clipboard_tools(std::string_view wayland_display,
                                           std::string_view display);

std::string_view tool_program(ClipboardTool tool);
std::string_view tool_package(ClipboardTool tool);

// The command that lists the types the clipboard offers, one per line.
std::vector<std::string> list_types_command(ClipboardTool tool);

// The command that writes the clipboard's content as `type`.
std::vector<std::string> read_type_command(ClipboardTool tool, std::string_view type);

// Whether what the tool wrote on standard error, when listing failed, says that the clipboard
// holds nothing at all (rather than that the tool could not reach the display).
bool says_clipboard_empty(ClipboardTool tool, std::string_view errors);

// The message when none of `tried` is installed: it names the package to install. With none
// to try, the message says that there is no desktop session.
std::string missing_tool_message(const std::vector<ClipboardTool>& tried);

}  // namespace bfs
