// "token=@PATH" against real files: the value, the failure lines and the permission warning.
#include "credentials/credential_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "recording_console.h"
#include "temp_dir.h"

namespace bfs {
namespace {

using testing::RecordingConsole;

constexpr const char* kSecret = "s3cr3t%2Cvalue";

// The pieces joined (appending, which GCC 12's -Wrestrict does not misread as "a" + b does).
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

TEST(TakeCredentialFromFile, ValueFromTheFirstLine) {
  testing::TempDir dir;
  std::string path = dir.write("sessdata", join({kSecret, "\r\nsecond\n"}));
  ::chmod(path.c_str(), 0600);
  RecordingConsole console;
  std::string value = join({"@", path});

  Status taken = take_credential_from_file(value, "token", console);

  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(value, kSecret);
  EXPECT_EQ(console.out + console.err, "");
}

TEST(TakeCredentialFromFile, TypedValueUnchanged) {
  RecordingConsole console;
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
  ::chmod(path.c_str(), 0400);
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  RecordingConsole console;
  std::string value = "@~/csrf";

  Status taken = take_credential_from_file(value, "csrf", console);

  if (old_home) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(value, "0123456789abcdef0123456789abcdef");
}

TEST(TakeCredentialFromFile, FailuresNameThePathAndTheReason) {
  testing::TempDir dir;
  struct Case {
    std::string path, line;
  };
  const std::string missing = dir.path("missing"), empty = dir.write("empty", ""),
                    blank = dir.write("blank", join({"\n", kSecret, "\n"}));
  const Case cases[] = {
      {missing, join({"读取token文件失败:  open ", missing, ": no such file or directory"})},
      {dir.path(""), join({"读取token文件失败:  read ", dir.path(""), ": is a directory"})},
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
    EXPECT_EQ(console.out, "");
  }
}

TEST(TakeCredentialFromFile, FileOthersMayReadGetsAWarning) {
  testing::TempDir dir;
  std::string path = dir.write("sessdata", kSecret);
  for (mode_t mode : {0644, 0640, 0604}) {
    ::chmod(path.c_str(), mode);
    RecordingConsole console;
    std::string value = join({"@", path});

    ASSERT_TRUE(take_credential_from_file(value, "token", console));

    EXPECT_EQ(value, kSecret);
    EXPECT_EQ(console.out, "");
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    EXPECT_EQ(console.err, join({"警告：token文件 ", path, " 的权限是 ", octal,
                                 "，其他用户也能读取；请运行 chmod 600 ", path, "\n"}));
  }
}

}  // namespace
}  // namespace bfs
