#include "progress/terminal_text.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "text/utf8.h"

namespace bfs {
namespace {

struct Range {
  char32_t first, last;
};

// Combining marks and zero-width characters of the scripts file names are most often written
// in (decomposed accents and kana marks included). A mark missing here counts one column too
// many, which only shortens the line.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian Wide (W) and Fullwidth (F) characters of Unicode 14, neighbouring ranges joined
// across unassigned code points, which terminals draw wide too once they are assigned.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAD9},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},
    {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x1B2FB}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7F0},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x3FFFD},
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  // Sorted and disjoint: the first range that does not end before `c` is the only candidate.
  const Range* end = std::end(ranges);
  const Range* found =
      std::lower_bound(std::begin(ranges), end, c, [](Range r, char32_t v) { return r.last < v; });
  return found != end && found->first <= c;
}

// One character of printable text: where its bytes are and how wide it is.
struct Cell {
  std::size_t pos, length;
  int width;
};

std::vector<Cell> cells_of(std::string_view printable) {
  std::vector<Cell> cells;
  for (std::size_t pos = 0; pos < printable.size();) {
    Utf8Char c = decode_utf8_at(printable, pos);
    std::size_t length = c.length == 0 ? 1 : c.length;  // not printable text: a byte each
    cells.push_back({pos, length, c.length == 0 ? 1 : column_width(c.code_point)});
    pos += length;
  }
  return cells;
}

constexpr std::string_view kEllipsis = "...";

}  // namespace

int column_width(char32_t c) {
  if (in_ranges(kZeroWidth, c)) return 0;
  if (in_ranges(kWide, c)) return 2;
  return 1;
}

std::size_t text_columns(std::string_view printable) {
  std::size_t columns = 0;
  for (const Cell& cell : cells_of(printable)) columns += static_cast<std::size_t>(cell.width);
  return columns;
}

std::string fit_columns(std::string_view printable, std::size_t columns) {
  std::vector<Cell> cells = cells_of(printable);
  std::size_t whole = 0;
  for (const Cell& cell : cells) whole += static_cast<std::size_t>(cell.width);
  if (whole <= columns) return std::string(printable);
  if (columns < kEllipsis.size() + 2) return {};

  // The beginning gets the larger half of the room; a wide character that does not fit in
  // its half leaves a column unused rather than crossing into the other.
  std::size_t room = columns - kEllipsis.size();
  std::size_t tail_room = room / 2, head_room = room - tail_room;
  std::size_t head = 0, used = 0;  // head: cells kept from the beginning
  while (head < cells.size() && used + static_cast<std::size_t>(cells[head].width) <= head_room) {
    used += static_cast<std::size_t>(cells[head++].width);
  }
  std::size_t tail = cells.size();  // cells from `tail` on are kept
  used = 0;
  while (tail > head && used + static_cast<std::size_t>(cells[tail - 1].width) <= tail_room) {
    used += static_cast<std::size_t>(cells[--tail].width);
  }
  // A combining mark whose base was cut off would join the dots instead.
  while (tail < cells.size() && cells[tail].width == 0) ++tail;
  if (head == 0 && tail == cells.size()) return {};  // "..." alone says nothing

  std::string fitted(
      printable.substr(0, head == cells.size() ? printable.size() : cells[head].pos));
  fitted += kEllipsis;
  if (tail < cells.size()) fitted += printable.substr(cells[tail].pos);
  return fitted;
}

}  // namespace bfs
