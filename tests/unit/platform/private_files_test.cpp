/*
 * Checks how a file is replaced as a whole, how the old one can be brought back, and how the
 * folder around it is kept private and locked. StagedFile writes the new content to a temporary
 * file beside the target, and replace_target() renames it over the target. A KeptFile taken before
 * that step can undo it with put_back(). Each test works in its own temporary folder, and most
 * file tests compare the folder's whole listing, so a leftover temporary file fails them too.
 */
#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform_facts.h"
#include "temp_dir.h"

namespace bfs {
namespace {

namespace fs = std::filesystem;

// Every entry of the folder with its content ("<folder>" for a folder in it).
std::map<std::string, std::string> entries(const std::string& folder) {
  // Sorted by name, so the unspecified order of directory iteration does not affect a comparison.
  // Folders are not descended into.
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(folder))) {
    std::string name = testing::utf8_path(entry.path().filename());
    if (entry.is_directory()) {
      found[name] = "<folder>";
    } else {
      // Binary mode keeps Windows from turning CR LF into LF, which would hide a difference in the
      // bytes.
      std::ifstream file(entry.path(), std::ios::binary);
      found[name] = std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  return found;
}

using Files = std::map<std::string, std::string>;

TEST(StagedFileTest, TheFileIsReplacedWholeOrLeftAlone) {
  testing::TempDir dir;
  const std::string target = dir.write("sessdata", "old\n");
  {
    Expected<StagedFile> staged = StagedFile::write(target, "new\n");
    ASSERT_TRUE(staged) << staged.error();
  }  // let go unrenamed: its temporary file goes with it
  EXPECT_EQ(entries(dir.path()), (Files{{"sessdata", "old\n"}}));

  Expected<StagedFile> staged = StagedFile::write(target, "new\n");
  ASSERT_TRUE(staged) << staged.error();
  // Only the count is checked, so the test does not depend on the temporary file's name.
  EXPECT_EQ(entries(dir.path()).size(), 2u);  // beside the file until it is renamed
  ASSERT_TRUE(staged->replace_target());
  EXPECT_EQ(entries(dir.path()), (Files{{"sessdata", "new\n"}}));
}

TEST(KeptFileTest, TheOldFileComesBack) {
  testing::TempDir dir;
  const std::string target = dir.write("sessdata", "old\n");
  // This has to come before replace_target(): after the rename the target holds only the new
  // content.
  Expected<KeptFile> kept = KeptFile::keep(target);
  ASSERT_TRUE(kept) << kept.error();
  Expected<StagedFile> staged = StagedFile::write(target, "new\n");
  ASSERT_TRUE(staged && staged->replace_target());
  // Looks at the target alone, because what `kept` holds may still lie in the folder. A missing
  // target would read as an empty string and fail.
  EXPECT_EQ(entries(dir.path())["sessdata"], "new\n");

  ASSERT_TRUE(kept->put_back());
  EXPECT_EQ(entries(dir.path()), (Files{{"sessdata", "old\n"}}));
}

TEST(KeptFileTest, WhatIsKeptGoesWhenItIsNotPutBack) {
  testing::TempDir dir;
  const std::string target = dir.write("sessdata", "old\n");
  {
    // Destroyed after `staged`, being declared first. Neither destructor may touch the target,
    // which by then is the new file.
    Expected<KeptFile> kept = KeptFile::keep(target);
    ASSERT_TRUE(kept) << kept.error();
    Expected<StagedFile> staged = StagedFile::write(target, "new\n");
    ASSERT_TRUE(staged && staged->replace_target());
  }
  EXPECT_EQ(entries(dir.path()), (Files{{"sessdata", "new\n"}}));
}

TEST(KeptFileTest, NoFileBeforeMeansNoFileAfter) {
  testing::TempDir dir;
  const std::string target = dir.path("sessdata");
  // Keeping a missing file succeeds and records its absence, so put_back() removes the new file
  // instead of restoring one.
  Expected<KeptFile> kept = KeptFile::keep(target);
  ASSERT_TRUE(kept) << kept.error();
  Expected<StagedFile> staged = StagedFile::write(target, "new\n");
  ASSERT_TRUE(staged && staged->replace_target());
  ASSERT_TRUE(kept->put_back());
  EXPECT_EQ(entries(dir.path()), Files{});
}

TEST(PrivateFilesTest, WhatARenameCanReplace) {
  testing::TempDir dir;
  EXPECT_TRUE(check_replaceable(dir.path("missing")));
  EXPECT_TRUE(check_replaceable(dir.write("file", "x")));
  fs::create_directory(fs::u8path(dir.path("folder")));
  // Even an empty folder is refused, before any rename is tried.
  Status folder = check_replaceable(dir.path("folder"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "replace " + dir.path("folder") + ": it is a folder, not a file");
}

TEST(PrivateFolderTest, MadeWithItsParents) {
  testing::TempDir dir;
  const std::string folder = dir.path("a/b/c");
  Expected<PrivateFolder> made = make_private_folder(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->narrowed_from);
  EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));
#ifndef _WIN32
  EXPECT_EQ(fs::status(fs::u8path(folder)).permissions(), fs::perms::owner_all);
#endif
  made = make_private_folder(folder);  // there already
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->narrowed_from);
}

TEST(PrivateFolderTest, AFileIsNoFolder) {
  testing::TempDir dir;
  const std::string file = dir.write("file", "x");
  Expected<PrivateFolder> made = make_private_folder(file);
  ASSERT_FALSE(made);
  // Only the start is compared, since the system's wording of the reason can differ.
  EXPECT_TRUE(made.error().starts_with("mkdir " + file + ": ")) << made.error();
}

#ifndef _WIN32
TEST(PrivateFolderTest, AFolderOthersMayUseIsMadePrivate) {
  testing::TempDir dir;
  const std::string folder = dir.path("open");
  fs::create_directory(fs::u8path(folder));
  // The mode is set separately because creation is subject to the umask: with 022, 0777 would
  // become 0755.
  testing::set_mode(folder, 0777);
  Expected<PrivateFolder> made = make_private_folder(folder);
  ASSERT_TRUE(made) << made.error();
  // narrowed_from carries the mode found before the change, here 0777, while the folder itself
  // ends as 0700.
  EXPECT_EQ(made->narrowed_from, 0777u);
  EXPECT_EQ(fs::status(fs::u8path(folder)).permissions(), fs::perms::owner_all);
}
#endif

TEST(FolderLockTest, OneHolderAtATime) {
  testing::TempDir dir;
  Expected<FolderLock> first = FolderLock::take(dir.path());
  ASSERT_TRUE(first) << first.error();
  {
    // A zero wait makes the refusal immediate; `first` is held by this same thread, so waiting
    // could not free it.
    Expected<FolderLock> second = FolderLock::take(dir.path(), std::chrono::milliseconds(0));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "lock " + dir.path() + ": another login is writing its files there");
  }
  { FolderLock moved = std::move(*first); }  // lets go
  // The lock passed from `first` to `moved` and ended with it, so it can be taken although `first`
  // is still in scope.
  Expected<FolderLock> third = FolderLock::take(dir.path(), std::chrono::milliseconds(0));
  EXPECT_TRUE(third) << third.error();
}

}  // namespace
}  // namespace bfs
