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

std::string read_all(FileReader& file, std::size_t chunk) {
  std::string content;
  std::string buffer(chunk, '\0');
  for (;;) {
    Expected<std::size_t> got = file.read(buffer.data(), buffer.size());
    if (!got || *got == 0) return content;
    content.append(buffer.data(), *got);
  }
}

// One file holds the parts of a request one after another; each reads back alone, and reading
// one does not disturb appending the next.
TEST(SpoolFileTest, PartsReadBackWhatWasAppended) {
  Expected<std::shared_ptr<SpoolFile>> spool = SpoolFile::create();
  ASSERT_TRUE(spool) << spool.error();
  std::string first;
  for (int i = 0; i < 300; ++i)
    first += std::string(static_cast<std::size_t>(i), static_cast<char>(i));
  ASSERT_TRUE((*spool)->append(first));
  SpooledPart part_one(*spool, 0, first.size(), "one.png");
  EXPECT_EQ(read_all(part_one, 1000), first);

  const std::string second = "GIF89a and the rest";
  ASSERT_TRUE((*spool)->append(second));
  SpooledPart part_two(*spool, first.size(), second.size(), "two.gif");
  SpooledPart empty(*spool, (*spool)->size(), 0, "empty.png");
  EXPECT_EQ(part_two.size_hint(), second.size());
  EXPECT_EQ(part_two.path(), "two.gif");
  EXPECT_EQ(read_all(part_two, 7), second);
  EXPECT_EQ(read_all(empty, 7), "");
  EXPECT_EQ((*spool)->size(), first.size() + second.size());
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

// Nothing of it can be found by name in the temporary folder, while it lives or after.
TEST(SpoolFileTest, LeavesNoNameBehind) {
  testing::TempDir dir;
  TemporaryFolderVariable folder(dir.path());
  {
    Expected<std::shared_ptr<SpoolFile>> spool = SpoolFile::create();
    ASSERT_TRUE(spool) << spool.error();
    ASSERT_TRUE((*spool)->append("secret bytes"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SpoolFileTest, AFolderThatCannotTakeItIsNamed) {
  TemporaryFolderVariable folder("/nonexistent-folder");
  Expected<std::shared_ptr<SpoolFile>> spool = SpoolFile::create();
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error(), "create a temporary file: no such file or directory");
}
#endif

}  // namespace
}  // namespace bfs
