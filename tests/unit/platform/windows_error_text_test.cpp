/*
 * Checks how a system message is made fit to stand inside a longer error line: the first letter
 * becomes small, and the line end, blanks and one final period go.
 */
#include "platform/windows_error_text.h"

#include <gtest/gtest.h>

namespace bfs {
namespace {

struct Case {
  const char* message;  // as FormatMessage gives it
  const char* tidy;
};

// Just one period is dropped, so "..." leaves "..", and periods inside the text stay.
const Case kCases[] = {
    {"The system cannot find the file specified.\r\n", "the system cannot find the file specified"},
    {"Incorrect function.\r\n", "incorrect function"},
    {"File not found.\n", "file not found"},  // wine's wording
    {"Access is denied. \r\n", "access is denied"},
    {"系统找不到指定的文件。\r\n", "系统找不到指定的文件。"},  // only an ASCII period goes
    {"1.2.3.\r\n", "1.2.3"},
    {"...\r\n", ".."},
    {"\r\n", ""},
    {"", ""},
};

TEST(WindowsErrorTextTest, TidiesTheSystemsMessage) {
  for (const Case& c : kCases) {
    EXPECT_EQ(tidy_system_message(c.message), c.tidy) << "message: " << c.message;
  }
}

}  // namespace
}  // namespace bfs
