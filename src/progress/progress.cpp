/*
 * Provides one shared, stateless Progress that ignores every call, so callers can report without
 * testing whether progress is shown.
 */
#include "progress/progress.h"

namespace bfs {
namespace {

class NoProgress final : public Progress {
 public:
  void begin(std::string_view, std::uint64_t) noexcept override {}
  void update(std::uint64_t) noexcept override {}
  void end() noexcept override {}
};

}  // namespace

Progress& no_progress() {
  static NoProgress none;
  return none;
}

}  // namespace bfs
