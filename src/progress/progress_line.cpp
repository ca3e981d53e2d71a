#include "progress/progress_line.h"

#include <limits>

#include "progress/terminal_text.h"

namespace bfs {
namespace {

constexpr std::uint64_t kMaxTimes100 = std::numeric_limits<std::uint64_t>::max() / 100;
constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// `value` hundredths as "X.YY", tenths as "XY.Z" or units as "XYZ": three significant digits.
std::string three_digits(std::uint64_t hundredths) {
  auto digit = [](std::uint64_t d) { return static_cast<char>('0' + d); };
  if (hundredths < 1000) {
    return std::to_string(hundredths / 100) + '.' + digit(hundredths / 10 % 10) +
           digit(hundredths % 10);
  }
  if (hundredths < 10000)
    return std::to_string(hundredths / 100) + '.' + digit(hundredths / 10 % 10);
  return std::to_string(hundredths / 100);
}

std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Widest forms, so that the figures keep their columns: "1023 KiB", " 99%", "1023 KiB/s".
constexpr std::size_t kSizeWidth = 8;
constexpr std::size_t kPercentWidth = 4;
constexpr std::size_t kRateWidth = 10;
constexpr std::string_view kGap = "  ";

}  // namespace

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  std::uint64_t unit = 1024;
  std::size_t index = 0;
  while (bytes / unit >= 1024 && index + 1 < std::size(kUnits)) {
    unit *= 1024;
    ++index;
  }
  // bytes * 100 / unit without overflow: the whole units and the rest apart. A rest too large
  // to multiply (above 2^57 bytes) loses low bits, which can only round further down.
  std::uint64_t rest = bytes % unit, whole = bytes / unit;
  while (rest > kMaxTimes100) {
    rest >>= 1;
    unit >>= 1;
  }
  std::uint64_t hundredths = whole * 100 + rest * 100 / unit;
  return three_digits(hundredths) + ' ' + kUnits[index];
}

std::string format_rate(std::uint64_t bytes_per_second) {
  return format_size(bytes_per_second) + "/s";
}

int percent_of(std::uint64_t sent, std::uint64_t total) {
  if (sent >= total) return 100;
  while (sent > kMaxTimes100) {  // as in format_size; total > sent stays above 0
    sent >>= 1;
    total >>= 1;
  }
  std::uint64_t percent = sent * 100 / total;
  return static_cast<int>(percent > 99 ? 99 : percent);
}

std::string progress_line(const ProgressFigures& figures, std::size_t columns) {
  std::string stats =
      pad_left(format_size(figures.sent), kSizeWidth) + " / " + format_size(figures.total) +
      std::string(kGap) +
      pad_left(std::to_string(percent_of(figures.sent, figures.total)) + "%", kPercentWidth) +
      std::string(kGap) + pad_left(format_rate(figures.bytes_per_second), kRateWidth);
  if (stats.size() + kGap.size() < columns) {
    std::string name = fit_columns(figures.image_name, columns - stats.size() - kGap.size());
    if (!name.empty()) return name + std::string(kGap) + stats;
  }
  // The figures alone are ASCII: one byte a column.
  if (stats.size() > columns) stats.resize(columns);
  return stats;
}

}  // namespace bfs
