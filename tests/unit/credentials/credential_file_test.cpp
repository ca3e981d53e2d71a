// "token=@PATH" against real files: the value, the failure lines and the permission warning.
#include "credentials/credential_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "credentials/credential_text.h"
#include "platform_facts.h"
#include "recording_console.h"
#include "temp_dir.h"

namespace bfs {
namespace {

using testing::RecordingConsole;
using testing::set_mode;

// Holds a percent escape on purpose: the tests expect it back unchanged, so the value must not be
// decoded on its way from the file.
constexpr const char* kSecret = "s3cr3t%2Cvalue";

// The pieces joined (appending, which GCC 12's -Wrestrict does not misread as "a" + b does).
std::string join(std::initializer_list<std::string_view> pieces) {
  // The pieces are views that own nothing. Temporaries such as a std::to_string result live until
  // the end of the full expression that calls join, and the text is copied by then.
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

TEST(TakeCredentialFromFile, ValueFromTheFirstLine) {
  testing::TempDir dir;
  std::string path = dir.write("sessdata", join({kSecret, "\r\nsecond\n"}));
  // Readable by the owner alone, so that the permission warning cannot appear and the check for
  // empty output below holds.
  set_mode(path, 0600);
  RecordingConsole console;
  // The argument is both input and output: it goes in as "@PATH" and is replaced by the first line
  // of the file.
  std::string value = join({"@", path});

  Status taken = take_credential_from_file(value, "token", console);

  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(value, kSecret);
  EXPECT_EQ(console.out + console.err, "");
}

TEST(TakeCredentialFromFile, TypedValueUnchanged) {
  RecordingConsole console;
  // Without a leading "@" nothing is read or expanded: "a@b" has its sign too late, and "~/x"
  // keeps its tilde.
  for (std::string typed : {"abc", "", "a@b", "~/x"}) {
    std::string value = typed;
    ASSERT_TRUE(take_credential_from_file(value, "csrf", console));
    EXPECT_EQ(value, typed);
  }
  EXPECT_EQ(console.out + console.err, "");
}

TEST(TakeCredentialFromFile, HomeDirectoryFromTilde) {
  testing::TempDir dir;
  std::string path = dir.write("csrf", "0123456789abcdef0123456789abcdef");
  set_mode(path, 0400);
  const char* old_home = std::getenv(testing::kHomeVariable);
  // Copied before the variable is changed, since the pointer from getenv may no longer be valid
  // afterwards.
  std::string saved = old_home ? old_home : "";
  testing::set_environment(testing::kHomeVariable, dir.path());
  RecordingConsole console;
  std::string value = "@~/csrf";

  Status taken = take_credential_from_file(value, "csrf", console);

  // Restored before the first ASSERT, which leaves the test at once when it fails and would let
  // later tests run with the temporary home. A variable that was not set is removed again, because
  // an empty one is not the same.
  if (old_home) {
    testing::set_environment(testing::kHomeVariable, saved);
  } else {
    testing::unset_environment(testing::kHomeVariable);
  }
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(value, "0123456789abcdef0123456789abcdef");
}

TEST(TakeCredentialFromFile, FailuresNameThePathAndTheReason) {
  testing::TempDir dir;
  struct Case {
    std::string path, line;
  };
  // The blank file carries the secret on its second line, which gives the search for it in the
  // error message something to find.
  const std::string missing = dir.path("missing"), empty = dir.write("empty", ""),
                    blank = dir.write("blank", join({"\n", kSecret, "\n"}));
  const Case cases[] = {
      {missing, join({"读取token文件失败:  open ", missing, ": ", testing::missing_file_reason()})},
      {dir.path(""),
       join({"读取token文件失败:  read ", dir.path(""), ": ", testing::directory_read_reason()})},
      {empty, join({"读取token文件失败:  ", empty, ": the file is empty"})},
      {blank, join({"读取token文件失败:  ", blank, ": the first line is blank"})},
  };
  for (const Case& c : cases) {
    RecordingConsole console;
    std::string value = join({"@", c.path});
    Status taken = take_credential_from_file(value, "token", console);
    ASSERT_FALSE(taken) << c.path;
    EXPECT_EQ(taken.error(), c.line);
    EXPECT_EQ(taken.error().find(kSecret), std::string::npos);
    // Standard error is left unchecked: these files keep the mode they were created with, so a
    // permission warning may appear there.
    EXPECT_EQ(console.out, "");
  }
}

// The file is read in pieces until its first line ends: a first line of exactly the limit is
// taken, with or without lines after it; one byte more is not.
TEST(TakeCredentialFromFile, FirstLineUpToTheLimit) {
  testing::TempDir dir;
  // Built from the constant, so the cases follow the limit if it changes. The rows with one more
  // "a" are a single byte over, once with a line end and once at the end of the file.
  const std::string at_limit(kCredentialLineLimit, 'a');
  struct Case {
    std::string content;
    bool taken;
  };
  const Case cases[] = {
      {join({at_limit, "\nsecond\n"}), true},
      {at_limit, true},
      {join({at_limit, "a\nsecond\n"}), false},
      {join({at_limit, "a"}), false},
  };
  int number = 0;
  for (const Case& c : cases) {
    // The counter gives each case a file of its own, line1 to line4, and also labels the failures.
    std::string path = dir.write("line" + std::to_string(++number), c.content);
    set_mode(path, 0600);
    RecordingConsole console;
    std::string value = join({"@", path});
    Status taken = take_credential_from_file(value, "token", console);
    if (c.taken) {
      ASSERT_TRUE(taken) << number << ": " << taken.error();
      EXPECT_EQ(value, at_limit) << number;
    } else {
      ASSERT_FALSE(taken) << number;
      EXPECT_EQ(taken.error(),
                join({"读取token文件失败:  ", path, ": the first line is longer than ",
                      std::to_string(kCredentialLineLimit), " bytes"}));
    }
  }
}

// As ssh warns about a key. Not on Windows, where access control lists decide and a user's
// profile is private by default: there the modes give no warning.
TEST(TakeCredentialFromFile, FileOthersMayReadGetsAWarning) {
  testing::TempDir dir;
  std::string path = dir.write("sessdata", kSecret);
  // 0644 opens the file to the group and to others, 0640 to the group alone and 0604 to others
  // alone, so either bit must be enough for the warning. The value is taken all the same, as the
  // warning is no failure.
  for (unsigned mode : {0644, 0640, 0604}) {
    set_mode(path, mode);
    RecordingConsole console;
    std::string value = join({"@", path});

    ASSERT_TRUE(take_credential_from_file(value, "token", console));

    EXPECT_EQ(value, kSecret);
    EXPECT_EQ(console.out, "");
    // Room for the four digits and the terminating null: 0640 is printed as "0640", the form the
    // warning shows.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
#ifdef _WIN32
    EXPECT_EQ(console.err, "") << octal;
#else
    EXPECT_EQ(console.err, join({"警告：token文件 ", path, " 的权限是 ", octal,
                                 "，其他用户也能读取；请运行 chmod 600 ", path, "\n"}));
#endif
  }
}

}  // namespace
}  // namespace bfs
