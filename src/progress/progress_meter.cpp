#include "progress/progress_meter.h"

#include "progress/progress_line.h"
#include "progress/terminal_text.h"
#include "text/printable.h"

namespace bfs {
namespace {

// When a terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

// The average rate since `elapsed` began, without overflow for any byte count.
std::uint64_t per_second(std::uint64_t bytes, std::chrono::milliseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  auto ms = static_cast<std::uint64_t>(elapsed.count());
  return bytes / ms * 1000 + bytes % ms * 1000 / ms;
}

}  // namespace

void ProgressMeter::begin(std::string_view image_name, std::uint64_t total, Clock::time_point now) {
  active_ = true;
  name_ = printable_text(image_name);
  total_ = total;
  began_ = now;
  drawn_ = false;
  drawn_sent_ = 0;
  drawn_columns_ = 0;
}

bool ProgressMeter::due(std::uint64_t sent, Clock::time_point now) const {
  if (!active_ || now - began_ < kQuietTime) return false;
  if (!drawn_) return sent < total_;
  // All sent and shown: the reply is awaited, and nothing changes until it comes.
  if (sent == drawn_sent_ && sent >= total_) return false;
  return now - drawn_at_ >= kRedrawInterval;
}

std::string ProgressMeter::draw(std::uint64_t sent, Clock::time_point now, std::size_t columns) {
  if (!active_) return {};
  if (columns == 0) columns = kDefaultColumns;
  std::uint64_t rate =
      per_second(sent, std::chrono::duration_cast<std::chrono::milliseconds>(now - began_));
  // The last column stays free: a terminal that wraps at the edge would move the cursor on.
  std::string text = progress_line({name_, sent, total_, rate}, columns - 1);
  std::size_t width = text_columns(text);

  std::string bytes = "\r";
  bytes += text;
  if (erase_ == LineErase::kAnsi) {
    bytes += "\x1b[K";
  } else if (width < drawn_columns_) {
    bytes.append(drawn_columns_ - width, ' ');
  }
  drawn_ = true;
  drawn_at_ = now;
  drawn_sent_ = sent;
  drawn_columns_ = width;
  return bytes;
}

std::string ProgressMeter::end() {
  std::string bytes;
  if (active_ && drawn_) {
    if (erase_ == LineErase::kAnsi) {
      bytes = "\r\x1b[K";
    } else {
      bytes.assign(1, '\r').append(drawn_columns_, ' ').push_back('\r');
    }
  }
  active_ = false;
  drawn_ = false;
  return bytes;
}

std::optional<std::size_t> ProgressMeter::shown_columns() const {
  if (!active_ || !drawn_) return std::nullopt;
  return drawn_columns_;
}

}  // namespace bfs
