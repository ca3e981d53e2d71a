// `bfs-upload login [DIR]`: sign in with a QR code, write DIR/sessdata and DIR/bili_jct, and
// print the command that uploads with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console.h"

namespace bfs {

// The messages and the QR code go to standard error; standard output gets one line, the
// command to paste into an editor, and only when the files are written. `folder` is DIR as
// given, or nothing for the default folder. Returns the exit status: 0 signed in and both
// files written, 1 the sign-in or the writing failed (the old files are then as they were),
// 2 a folder that cannot stand in the command line.
int run_login(const std::optional<std::string>& folder, std::string_view argv0, Console& console);

}  // namespace bfs
