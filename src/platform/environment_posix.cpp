/*
 * Copies what getenv finds into a string of its own.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace bfs {

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace bfs
