// The text of the progress line, for example
//   cat.png   12.4 MiB / 20.0 MiB   62%  3.10 MiB/s
// built from numbers alone, so that it is the same on every platform and in every locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bfs {

// A byte count with a binary unit and three significant digits, rounded down (never more
// than has been sent): "0 B", "1023 B", "1.00 KiB", "12.4 MiB", "999 MiB", "1.00 GiB".
std::string format_size(std::uint64_t bytes);

// Bytes per second, as a size per second: "3.10 MiB/s".
std::string format_rate(std::uint64_t bytes_per_second);

// The whole percent of `total` that `sent` makes, rounded down: 100 only when all is sent (or
// there is nothing to send).
int percent_of(std::uint64_t sent, std::uint64_t total);

struct ProgressFigures {
  std::string_view image_name;  // printable text (text/printable.h)
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_per_second = 0;
};

// The line within `columns` terminal columns: the name, cut in the middle when it is too long,
// then the figures with fixed widths, so that they stay in place from one redraw to the next.
// With too little room the name is left out, and the figures are cut at the end.
std::string progress_line(const ProgressFigures& figures, std::size_t columns);

}  // namespace bfs
