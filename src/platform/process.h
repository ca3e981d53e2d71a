// What the process needs from the operating system before and around a run.
#pragma once

#include <string>
#include <vector>

namespace bfs {

// Called first in main, before anything opens a file or a socket or sets up libcurl:
// - a standard stream (0, 1, 2; a standard handle on Windows) that the caller left closed is
//   opened on the null device, so that no file or socket opened later takes its place and
//   receives the program's lines;
// - writes to a closed pipe fail with an error instead of ending the process;
// - the variables that would make the TLS libraries write the secrets of each connection to a
//   file (SSLKEYLOGFILE, GNUTLS_KEYLOGFILE) are removed from the environment: libcurl reads
//   SSLKEYLOGFILE when it is set up, and nothing of a run may leave such a key behind.
void prepare_process();

// The argument vector as UTF-8, the program name first. On Windows it comes from the wide
// command line, so names outside the ANSI code page survive.
std::vector<std::string> program_arguments(int argc, char** argv);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string local_timestamp();

}  // namespace bfs
