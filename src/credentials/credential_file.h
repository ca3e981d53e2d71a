// Credentials kept in files, out of the process list and the shell history:
// "token=@~/.config/bfs-upload/sessdata" reads the session token from that file.
#pragma once

#include <string>
#include <string_view>

#include "console.h"
#include "expected.h"

namespace bfs {

// When `value` is "@PATH", replaces it by the credential read from PATH (see credential_text.h
// for the rules); any other value is left as it is. `name` ("token" or "csrf") names the
// credential in messages. A file that others may read gets a warning on stderr, and the run
// goes on. On failure: the line to print, naming the path and the reason, never the content.
Status take_credential_from_file(std::string& value, std::string_view name, Console& console);

}  // namespace bfs
