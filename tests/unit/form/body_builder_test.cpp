#include "form/body_builder.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace bfs {
namespace {

using Failure = BodyResult::Failure;

int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

TEST(BodyBuilderTest, CarriesTheWholeFileUnderItsBaseName) {
  testing::TempDir dir;
  std::string content(3 * 32768 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
  std::string path = dir.write("猫 \"1\".png", content);

  BodyResult result = build_upload_body(path, "csrf\nvalue");
  ASSERT_EQ(result.failure, Failure::kNone) << result.message;
  const UploadBody& body = *result.body;
  EXPECT_EQ(body.content, form_head(body.boundary, "csrf\nvalue", "猫 \"1\".png") + content +
                              form_tail(body.boundary));
  EXPECT_EQ(body.content.size(), kFormOverhead + 10 + 13 + content.size());
}

TEST(BodyBuilderTest, EmptyFile) {
  testing::TempDir dir;
  BodyResult result = build_upload_body(dir.write("empty.png", ""), "");
  ASSERT_EQ(result.failure, Failure::kNone);
  EXPECT_EQ(result.body->content,
            form_head(result.body->boundary, "", "empty.png") + form_tail(result.body->boundary));
}

TEST(BodyBuilderTest, EveryBodyHasItsOwnBoundary) {
  testing::TempDir dir;
  std::string path = dir.write("a.png", "x");
  BodyResult first = build_upload_body(path, "");
  BodyResult second = build_upload_body(path, "");
  ASSERT_TRUE(first.body && second.body);
  EXPECT_NE(first.body->boundary, second.body->boundary);
  EXPECT_EQ(first.body->boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BodyBuilderTest, UnreadablePaths) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.path("missing.png"),
       "打开文件失败:  open " + dir.path("missing.png") + ": no such file or directory"},
      {"", "打开文件失败:  open : no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    BodyResult result = build_upload_body(c.path, "secret-csrf");
    EXPECT_EQ(result.failure, Failure::kUnreadable) << c.path;
    EXPECT_FALSE(result.body) << c.path;
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(BodyBuilderTest, LeavesNoFileOpen) {
  testing::TempDir dir;
  std::string path = dir.write("a.png", "x");
  int before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(build_upload_body(path, "").body);
    ASSERT_FALSE(build_upload_body(dir.path(), "").body);  // a failed read closes it too
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace bfs
