#include "login/qr_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/qr_code.h"

namespace bfs {
namespace {

const std::string kStart = "\x1b[38;5;16;48;5;231m";
const std::string kEnd = "\x1b[0m\n";
const std::string kUpper = "\u2580", kLower = "\u2584", kBoth = "\u2588";

// A matrix from rows of '#' (dark) and '.'.
QrMatrix matrix(const std::vector<std::string>& rows) {
  QrMatrix code;
  code.size = static_cast<int>(rows.size());
  for (const std::string& row : rows) {
    for (char c : row) code.dark.push_back(c == '#');
  }
  return code;
}

TEST(QrTextTest, HalfBlocksInsideALightQuietZone) {
  // 3x3: with the quiet zone 7x7 modules, so 4 lines, the last one's lower half light.
  QrMatrix code = matrix({"#.#", ".##", "#.."});
  const std::string quiet_pair = "       ";  // two light rows in one line
  std::string expected = kStart + quiet_pair + kEnd;
  // Rows 0 and 1 of the code: (#,.) (.,#) (#,#).
  expected += kStart + "  " + kUpper + kLower + kBoth + "  " + kEnd;
  // Row 2 and the quiet zone's first row below it.
  expected += kStart + "  " + kUpper + " " + " " + "  " + kEnd;
  expected += kStart + quiet_pair + kEnd;
  EXPECT_EQ(qr_text(code), expected);
  EXPECT_EQ(qr_text_columns(code), 7u);
  EXPECT_EQ(qr_text_lines(code), 4u);
}

TEST(QrTextTest, CodesOfLoginAddressesFitTheirTerminals) {
  struct Case {
    std::size_t length;
    std::size_t columns, lines;  // at most
  };
  const Case cases[] = {
      // The service's address is about 100 characters: an 80x24 terminal holds the code, and
      // the address in two lines under it.
      {100, 80, 21},
      {106, 80, 21},
      // Longer ones still fit 80 columns.
      {200, 80, 40},
  };
  for (const Case& c : cases) {
    std::string address = "https://account.bilibili.com/h5/account-pc/login/scan?qrcode_key=";
    while (address.size() < c.length) address += "0123456789abcdef"[address.size() % 16];
    Expected<QrMatrix> code = encode_qr(address);
    ASSERT_TRUE(code) << code.error();
    EXPECT_LE(qr_text_columns(*code), c.columns) << c.length;
    EXPECT_LE(qr_text_lines(*code), c.lines) << c.length;
    EXPECT_EQ(code->size, 17 + 4 * code->version);
    EXPECT_EQ(code->dark.size(), static_cast<std::size_t>(code->size * code->size));
  }
}

TEST(QrTextTest, ErrorCorrectionIsRaisedWhileTheSizeStays) {
  struct Case {
    const char* text;
    int version;
    char level;
  };
  // Version 1 holds 7 bytes at level H, 14 at M and 17 at L.
  const Case cases[] = {{"abc", 1, 'H'}, {"https://b23.tv", 1, 'M'}, {"https://b23.tv/x", 1, 'L'}};
  for (const Case& c : cases) {
    Expected<QrMatrix> code = encode_qr(c.text);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code->version, c.version) << c.text;
    EXPECT_EQ(code->error_level, c.level) << c.text;
  }
}

TEST(QrTextTest, TextsNoCodeHolds) {
  EXPECT_FALSE(encode_qr(std::string(8000, 'x')));
  EXPECT_FALSE(encode_qr(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace bfs
