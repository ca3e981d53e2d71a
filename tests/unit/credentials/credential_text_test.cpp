// The rules of "token=@PATH": the reference, "~/" and the first line of the file.
#include "credentials/credential_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bfs {
namespace {

TEST(CredentialFileReference, OnlyALeadingAtNamesAFile) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"@~/.config/bfs-upload/sessdata", "~/.config/bfs-upload/sessdata"},
      {"@/etc/x", "/etc/x"},
      {"@", ""},
      {"@@x", "@x"},
      {"abc%2C123", std::nullopt},
      {"a@b", std::nullopt},
      {" @x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, path] : cases) {
    std::optional<std::string_view> got = credential_file_reference(value);
    EXPECT_EQ(got.has_value(), path.has_value()) << value;
    if (got && path) {
      EXPECT_EQ(*got, *path) << value;
    }
  }
}

TEST(ExpandHome, TildeSlashAtTheStartOnly) {
  struct Case {
    std::string path, home;
    bool backslash;
    std::string expanded;  // "" when it fails
  };
  const Case cases[] = {
      {"~/.config/bfs-upload/sessdata", "/home/u", false, "/home/u/.config/bfs-upload/sessdata"},
      {"~/x", "/home/u/", false, "/home/u/x"},
      {"~/x", "/", false, "/x"},
      {"~/", "/home/u", false, "/home/u/"},
      {"~", "/home/u", false, "~"},
      {"~user/x", "/home/u", false, "~user/x"},
      {"a/~/x", "/home/u", false, "a/~/x"},
      {"/abs/x", "", false, "/abs/x"},
      {"rel/x", "/home/u", false, "rel/x"},
      {"~\\x", "/home/u", false, "~\\x"},
      // Windows: both separators, the profile as the home directory.
      {"~\\x", "C:\\Users\\张三", true, "C:\\Users\\张三\\x"},
      {"~/x", "C:\\Users\\张三", true, "C:\\Users\\张三/x"},
      {"~/x", "C:\\Users\\u\\", true, "C:\\Users\\u/x"},
      // No home directory known.
      {"~/x", "", false, ""},
      {"~\\x", "", true, ""},
  };
  for (const Case& c : cases) {
    Expected<std::string> got = expand_home(c.path, c.home, c.backslash);
    SCOPED_TRACE(c.path + " with home " + c.home);
    if (c.expanded.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.path + ": the home directory is not known");
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expanded);
    }
  }
}

TEST(CredentialFromFileStart, FirstLineWithoutLineEndAndBlanks) {
  struct Case {
    std::string start;
    bool whole_file;
    std::string value;  // or, when `error` is set, nothing
    std::string error = "";
  };
  const std::string long_line(kCredentialLineLimit, 'a');
  const Case cases[] = {
      // Line ends.
      {"abc%2C123\n", true, "abc%2C123"},
      {"abc%2C123\r\n", true, "abc%2C123"},
      {"abc%2C123", true, "abc%2C123"},
      {"abc%2C123\r", true, "abc%2C123"},
      {"abc\nsecond line\n", true, "abc"},
      {"abc\n", false, "abc"},  // the rest of the file is never needed
      // Blanks around the value go; inside it they stay.
      {"  abc \t\r\n", true, "abc"},
      {"\tab c\n", true, "ab c"},
      {"a\tb\n", true, "a\tb"},  // a tab is no control character here, as in a header
      // A byte-order mark, as some Windows editors write.
      {"\xEF\xBB\xBF"
       "abc\r\n",
       true, "abc"},
      // Non-ASCII passes through, C1 characters too (they are bytes above 127).
      {"令牌\n", true, "令牌"},
      {"a\xc2\x85z\n", true, "a\xc2\x85z"},
      // The longest line taken.
      {long_line + "\n", true, long_line},
      {long_line, true, long_line},
      // Failures.
      {"", true, "", "the file is empty"},
      {"\n", true, "", "the first line is blank"},
      {"\r\nabc\n", true, "", "the first line is blank"},
      {" \t \nabc\n", true, "", "the first line is blank"},
      {"\xEF\xBB\xBF", true, "", "the first line is blank"},
      {"\nabc", true, "", "the first line is blank"},
      {long_line + "a\n", true, "", "the first line is longer than 65536 bytes"},
      {long_line + "a", true, "", "the first line is longer than 65536 bytes"},
      {long_line + "a", false, "", "the first line is longer than 65536 bytes"},
      // A file without end, such as /dev/zero: too long before anything else.
      {std::string(kCredentialLineLimit + 4096, '\0'), false, "",
       "the first line is longer than 65536 bytes"},
      // A control character other than tab, as a session token's header check has it.
      {"ab\rc\n", true, "", "the first line holds a control character"},
      {"ab\x1b[2Jc\n", true, "", "the first line holds a control character"},
      {std::string("ab\0c\n", 5), true, "", "the first line holds a control character"},
      {"\x01\n", true, "", "the first line holds a control character"},
      {"a\x7f\n", true, "", "the first line holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.start.substr(0, 40)) +
                 (c.whole_file ? " (whole file)" : " (start)"));
    Expected<std::string> got = credential_from_file_start(c.start, c.whole_file);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace bfs
