// A console that keeps what the code under test writes, for the test to compare.
#pragma once

#include <string>
#include <string_view>

#include "console.h"

namespace bfs::testing {

class RecordingConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { out += bytes; }
  void write_err(std::string_view bytes) override { err += bytes; }
  std::string out, err;
};

}  // namespace bfs::testing
