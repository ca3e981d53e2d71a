#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf16.h"

namespace bfs {
namespace {

struct Case {
  const char* line;                   // UTF-8 for readability; split as UTF-16
  std::vector<std::string> expected;  // the program name first
};

// Rows written as raw strings show the command line exactly as a shell would pass it.
const Case kCases[] = {
    // Program name: quotes drop out, backslashes are literal, a blank ends it.
    {R"()", {""}},
    {R"(p)", {"p"}},
    {R"(C:\dir\bfs-upload.exe a)", {R"(C:\dir\bfs-upload.exe)", "a"}},
    {R"("C:\Program Files\bfs-upload.exe" a)", {R"(C:\Program Files\bfs-upload.exe)", "a"}},
    {R"("C:\a b"x y)", {R"(C:\a bx)", "y"}},
    {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
    {" a", {"", "a"}},

    // Blanks and tabs separate arguments outside quotes.
    {"p ", {"p"}},
    {"p a b", {"p", "a", "b"}},
    {"p  a\t\tb \t", {"p", "a", "b"}},
    {"p \"a b\"", {"p", "a b"}},
    {"p \"a\tb\"", {"p", "a\tb"}},
    {R"(p a"b c"d e)", {"p", "ab cd", "e"}},
    {R"(p "a b)", {"p", "a b"}},  // quoting left open at the end
    {R"(p "")", {"p", ""}},
    {R"(p "" "")", {"p", "", ""}},
    {R"(p a "" b)", {"p", "a", "", "b"}},

    // Backslashes not before a quote are literal.
    {R"(p a\b)", {"p", R"(a\b)"}},
    {R"(p a\\b)", {"p", R"(a\\b)"}},
    {R"(p a\)", {"p", R"(a\)"}},
    {R"(p a\\ b)", {"p", R"(a\\)", "b"}},
    {R"(p "C:\\Users\\ABC~1\\Temp/typora-icon2.png")",
     {"p", R"(C:\\Users\\ABC~1\\Temp/typora-icon2.png)"}},

    // 2n+1 backslashes and a quote: n backslashes and a literal quote.
    {R"(p \")", {"p", R"(")"}},
    {R"(p a\"b)", {"p", R"(a"b)"}},
    {R"(p a\\\"b)", {"p", R"(a\"b)"}},
    {R"(p "C:\dir\" x)", {"p", R"(C:\dir" x)"}},

    // 2n backslashes and a quote: n backslashes, and the quote opens or closes quoting.
    {R"(p a\\"b c")", {"p", R"(a\b c)"}},
    {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
    {R"(p "C:\pics\\" x)", {"p", R"(C:\pics\)", "x"}},

    // Inside quotes, two quotes give one literal quote and close the quoting.
    {R"(p "a""b")", {"p", R"(a"b)"}},
    {R"(p "a""b c")", {"p", R"(a"b)", "c"}},
    {R"(p """")", {"p", R"(")"}},
    {R"(p a""b)", {"p", "ab"}},  // outside quotes the pair opens and closes
    {R"(p "a\\""b")", {"p", R"(a\"b)"}},

    // What an editor passes: credentials, then each path in quotes.
    {R"(bfs-upload.exe token=x csrf=y "D:\图片\猫 1.png" "C:\Temp/a.png")",
     {"bfs-upload.exe", "token=x", "csrf=y", R"(D:\图片\猫 1.png)", R"(C:\Temp/a.png)"}},
};

TEST(WindowsCommandLineTest, SplitsByTheRuntimeRules) {
  for (const Case& c : kCases) {
    std::vector<std::string> got;
    for (const std::u16string& argument : split_windows_command_line(utf8_to_utf16(c.line))) {
      got.push_back(utf16_to_utf8(argument));
    }
    EXPECT_EQ(got, c.expected) << "command line: " << c.line;
  }
}

TEST(WindowsCommandLineTest, KeepsCharactersOutsideTheBasicPlane) {
  std::u16string line = u"p \"\U0001F600 \u732B\"";
  std::vector<std::u16string> expected{u"p", u"\U0001F600 \u732B"};
  EXPECT_EQ(split_windows_command_line(line), expected);
}

}  // namespace
}  // namespace bfs
