/*
 * Tables of inputs and expected results check the choice and use of the programs that read the
 * clipboard. The session's variables give an ordered list of tools, a tool gives the argument
 * vectors to run, and its error text tells an empty clipboard from a failure. The same list, once
 * none of its tools could be found, gives the message for the user. The functions get plain values
 * here, so the tests need neither a desktop session nor the tools installed.
 */
#include "clipboard/clipboard_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

using Tools = std::vector<ClipboardTool>;
constexpr ClipboardTool kWayland = ClipboardTool::wl_paste;
constexpr ClipboardTool kX11 = ClipboardTool::xclip;

TEST(ClipboardToolTest, ToolsToTryFollowTheSessionsVariables) {
  struct Case {
    std::string wayland_display, display;
    Tools tools;
  };
  // The vectors are compared in order, so the third row also fixes the preference: with both
  // variables set, wl-paste comes before xclip. An empty string counts as a variable that is not
  // set.
  const Case cases[] = {
      {"wayland-0", "", {kWayland}},
      {"", ":0", {kX11}},
      {"wayland-1", ":1", {kWayland, kX11}},  // XWayland beside it: xclip when wl-paste is missing
      {"", "", {}},                           // a console, ssh without X forwarding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clipboard_tools(c.wayland_display, c.display), c.tools)
        << c.wayland_display << " / " << c.display;
  }
}

TEST(ClipboardToolTest, CommandsAskForTheClipboardSelection) {
  using Argv = std::vector<std::string>;
  EXPECT_EQ(list_types_command(kWayland), (Argv{"wl-paste", "--list-types"}));
  EXPECT_EQ(read_type_command(kWayland, "image/png"), (Argv{"wl-paste", "--type", "image/png"}));
  // The CLIPBOARD selection, not PRIMARY (what is merely highlighted), xclip's default.
  EXPECT_EQ(list_types_command(kX11),
            (Argv{"xclip", "-selection", "clipboard", "-target", "TARGETS", "-out"}));
  EXPECT_EQ(read_type_command(kX11, "image/jpeg"),
            (Argv{"xclip", "-selection", "clipboard", "-target", "image/jpeg", "-out"}));
}

TEST(ClipboardToolTest, AnEmptyClipboardIsToldFromAToolThatFailed) {
  struct Case {
    ClipboardTool tool;
    std::string errors;
    bool empty;
  };
  // The wording belongs to one tool: "No selection" means empty from wl-paste but a failure from
  // xclip. Silence is a failure for both, as nothing then shows that the clipboard was empty.
  const Case cases[] = {
      {kWayland, "No selection\n", true},
      {kWayland, "Nothing is copied\n", true},
      {kWayland, "Failed to connect to a Wayland server\n", false},
      {kWayland, "error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n", false},
      {kWayland, "", false},
      {kX11, "Error: target TARGETS not available\n", true},
      {kX11, "Error: Can't open display: :9\n", false},
      {kX11, "No selection\n", false},
      {kX11, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(says_clipboard_empty(c.tool, c.errors), c.empty) << c.errors;
  }
}

TEST(ClipboardToolTest, MissingToolsAreNamedWithTheirPackages) {
  struct Case {
    Tools tried;
    std::string message;
  };
  // An empty list means that no tool was worth trying, so the message blames the session and names
  // no package.
  const Case cases[] = {
      {{kWayland},
       "cannot read the clipboard: wl-paste is not installed (install the package "
       "wl-clipboard)"},
      {{kX11}, "cannot read the clipboard: xclip is not installed (install the package xclip)"},
      {{kWayland, kX11},
       "cannot read the clipboard: neither wl-paste nor xclip is installed (install the package "
       "wl-clipboard, or xclip)"},
      {{},
       "cannot read the clipboard: no desktop session (neither WAYLAND_DISPLAY nor DISPLAY "
       "is set)"},
  };
  for (const Case& c : cases) EXPECT_EQ(missing_tool_message(c.tried), c.message);
}

}  // namespace
}  // namespace bfs
