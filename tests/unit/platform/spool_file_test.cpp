#include "platform/spool_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform_facts.h"
#include "temp_dir.h"

namespace bfs {
namespace {

std::string read_all(InputFile& file) {
  std::string content;
  char buffer[1000];
  for (;;) {
    Expected<std::size_t> got = file.read(buffer, sizeof buffer);
    if (!got || *got == 0) return content;
    content.append(buffer, *got);
  }
}

TEST(SpoolFileTest, GivesBackWhatWasAppendedFromItsStart) {
  Expected<SpoolFile> spool = SpoolFile::create("part.png");
  ASSERT_TRUE(spool) << spool.error();
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string piece(static_cast<std::size_t>(i * 7), static_cast<char>(i));
    ASSERT_TRUE(spool->append(piece));
    expected += piece;
  }
  EXPECT_EQ(spool->size(), expected.size());
  Expected<InputFile> file = spool->into_input();
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path(), "part.png");
  EXPECT_EQ(read_all(*file), expected);
}

#ifndef _WIN32
// TMPDIR set for the life of a test, and as it was afterwards.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::string& value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    testing::set_environment("TMPDIR", value);
  }
  ~TemporaryFolderVariable() {
    if (old_) {
      testing::set_environment("TMPDIR", *old_);
    } else {
      testing::unset_environment("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Nothing of it can be found by name in the temporary folder, before or after.
TEST(SpoolFileTest, LeavesNoNameBehind) {
  testing::TempDir dir;
  TemporaryFolderVariable folder(dir.path());
  {
    Expected<SpoolFile> spool = SpoolFile::create("x");
    ASSERT_TRUE(spool) << spool.error();
    ASSERT_TRUE(spool->append("secret bytes"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SpoolFileTest, AFolderThatCannotTakeItIsNamed) {
  TemporaryFolderVariable folder("/nonexistent-folder");
  Expected<SpoolFile> spool = SpoolFile::create("a.png");
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error(), "create a temporary file for a.png: no such file or directory");
}
#endif

}  // namespace
}  // namespace bfs
