// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>

#include "expected.h"

namespace bfs {

Status fill_random(unsigned char* out, std::size_t size);

}  // namespace bfs
