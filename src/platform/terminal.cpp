/*
 * The width comes from the full size query; the terminal name must match exactly, case included.
 */
#include "platform/terminal.h"

namespace bfs {

std::size_t error_terminal_columns() { return error_terminal_size().columns; }

bool is_dumb_terminal(std::string_view term) { return term == "dumb"; }

}  // namespace bfs
