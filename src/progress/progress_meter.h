// When the progress line is drawn, and the bytes that draw and take it away. The caller
// passes the time and the terminal's width: the rules read no clock and no terminal of their
// own, so the same inputs always give the same bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bfs {

// How a terminal line is cleared: by ANSI "erase to end of line", or by overwriting it with
// blanks (any Windows console, with or without ANSI support).
enum class LineErase { kAnsi, kBlanks };

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // Uploads done sooner never show a line, so small images do not flicker.
  static constexpr std::chrono::milliseconds kQuietTime{500};
  // At most ten redraws a second.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  explicit ProgressMeter(LineErase erase) : erase_(erase) {}

  // An image's body of `total` bytes is about to go out. The name may be any bytes.
  void begin(std::string_view image_name, std::uint64_t total, Clock::time_point now);

  // Whether the line should be drawn now that `sent` bytes have gone out: the upload has taken
  // longer than the quiet time, the last redraw is one interval old, and there is something
  // to show (an upload whose body went out within the quiet time never shows a line).
  bool due(std::uint64_t sent, Clock::time_point now) const;

  // The bytes that draw the line within `columns` (0: not known), from the start of the line.
  std::string draw(std::uint64_t sent, Clock::time_point now, std::size_t columns);

  // The bytes that take a drawn line away and leave the cursor at the start of the empty
  // line; "" when none was drawn. Ends the image's upload.
  std::string end();

  // How wide the line on the terminal is since the last draw, or nullopt when none is shown.
  std::optional<std::size_t> shown_columns() const;

 private:
  LineErase erase_;
  bool active_ = false;
  std::string name_;  // printable
  std::uint64_t total_ = 0;
  Clock::time_point began_{};
  bool drawn_ = false;
  Clock::time_point drawn_at_{};
  std::uint64_t drawn_sent_ = 0;
  std::size_t drawn_columns_ = 0;  // how wide the drawn line is
};

}  // namespace bfs
