// What the fuzz targets share: the bound on an input, and the check that stops the run with the
// invariant a target found broken.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace bfs::fuzz {

// Replies are small; larger inputs only slow the search down.
inline constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace bfs::fuzz

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
