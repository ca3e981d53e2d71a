// What the process needs from the operating system before and around a run.
#pragma once

#include <string>
#include <vector>

namespace bfs {

// Makes writes to a closed pipe fail with an error instead of ending the process.
void prepare_process();

// The argument vector as UTF-8, the program name first. On Windows it comes from the wide
// command line, so names outside the ANSI code page survive.
std::vector<std::string> program_arguments(int argc, char** argv);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string local_timestamp();

}  // namespace bfs
