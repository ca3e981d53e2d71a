// Tells an easy handle which root certificates to trust, for the server and for an HTTPS proxy
// alike (the choice itself: http/trusted_roots.h).
#pragma once

#include <curl/curl.h>

#include "expected.h"

namespace bfs {

// The static release build's libcurl has no roots built in, as it runs on any distribution:
// they are looked for now (the environment, then the usual places). Other builds keep the
// roots built into their libcurl, from the hashed directory alone where it is there.
Status use_trusted_roots(CURL* handle);

}  // namespace bfs
