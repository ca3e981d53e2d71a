// The progress line on a terminal: standard error, redrawn in place.
#pragma once

#include <memory>
#include <string_view>

#include "console.h"
#include "progress/progress.h"

namespace bfs {

// Whether a run shows the progress line: only on a terminal, and not on one that says it
// cannot move the cursor (TERM=dumb, as editors set for the programs they run).
bool shows_progress(bool error_is_terminal, std::string_view term);

// The line for this process's standard error, or null when `shows_progress` says no. Writes
// through `console`, which must outlive it.
std::unique_ptr<Progress> make_terminal_progress(Console& console);

}  // namespace bfs
