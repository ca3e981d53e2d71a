#include "progress/terminal_progress.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "progress/progress_meter.h"

namespace bfs {
namespace {

// Older Windows consoles do not take ANSI sequences; blanks clear a line on every console.
#ifdef _WIN32
constexpr LineErase kTerminalLineErase = LineErase::kBlanks;
#else
constexpr LineErase kTerminalLineErase = LineErase::kAnsi;
#endif

// Failures to allocate or write cost the line, never the upload: nothing leaves these calls.
class TerminalProgress final : public Progress {
 public:
  explicit TerminalProgress(Console& console) : console_(console), meter_(kTerminalLineErase) {}

  void begin(std::string_view image_name, std::uint64_t total) noexcept override {
    try {
      meter_.begin(image_name, total, ProgressMeter::Clock::now());
    } catch (...) {
    }
  }

  void update(std::uint64_t sent) noexcept override {
    ProgressMeter::Clock::time_point now = ProgressMeter::Clock::now();
    if (!meter_.due(sent, now)) return;
    try {
      std::optional<std::size_t> before = meter_.shown_columns();
      std::string line = meter_.draw(sent, now, error_terminal_columns());
      std::size_t after = meter_.shown_columns().value_or(0);
      // While the new line goes out, what is on the terminal may be as wide as the old one.
      last_words_.shown_line(std::max(before.value_or(0), after));
      console_.write_err(line);
      last_words_.shown_line(after);
    } catch (...) {
    }
  }

  void end() noexcept override {
    try {
      std::string erase = meter_.end();
      if (!erase.empty()) console_.write_err(erase);
    } catch (...) {
    }
    last_words_.shown_line(std::nullopt);
  }

 private:
  Console& console_;
  ProgressMeter meter_;
  // An interrupt that ends the run takes a shown line away first.
  LastWords last_words_;
};

}  // namespace

bool shows_progress(bool error_is_terminal, std::string_view term) {
  return error_is_terminal && !is_dumb_terminal(term);
}

std::unique_ptr<Progress> make_terminal_progress(Console& console) {
  if (!shows_progress(error_is_terminal(), environment_variable("TERM"))) return nullptr;
  return std::make_unique<TerminalProgress>(console);
}

}  // namespace bfs
