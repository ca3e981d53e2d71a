/*
 * Writes the two credential files into temporary folders and compares the whole content of the
 * folder afterwards. prepare_credential_folder() comes first and shows early whether the folder
 * can be used; replace_credentials() then puts the new values in place. The failing cases check
 * the error text and that the old files are unchanged.
 */
#include "login/credential_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/paths.h"
#include "temp_dir.h"

namespace bfs {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Maps each name in the folder to its content. Comparing the whole map also shows files left
// behind, which looking at the two expected names would miss.
Files entries(const std::string& folder) {
  Files found;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(folder))) {
    std::ifstream file(entry.path(), std::ios::binary);
    found[testing::utf8_path(entry.path().filename())] =
        entry.is_directory() ? "<folder>" : std::string(std::istreambuf_iterator<char>(file), {});
  }
  return found;
}

// The value with %2C must be written as it stands, not decoded. The third field appears in neither
// file.
const SignedIn kSession{"sess%2Cnew", "jctnew", "name"};

TEST(CredentialFilesTest, BothFilesReplaced) {
  testing::TempDir dir;
  const std::string folder = dir.path("bfs-upload");
  Expected<PrivateFolder> prepared = prepare_credential_folder(folder, kWindows);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(entries(folder), Files{});  // the trial files are gone again

  ASSERT_TRUE(replace_credentials(folder, kSession, kWindows));
  EXPECT_EQ(entries(folder), (Files{{"sessdata", "sess%2Cnew\n"}, {"bili_jct", "jctnew\n"}}));

  // The second round is shorter than the first, so remains of the old content would show.
  ASSERT_TRUE(replace_credentials(folder, SignedIn{"s2", "j2", ""}, kWindows));
  EXPECT_EQ(entries(folder), (Files{{"sessdata", "s2\n"}, {"bili_jct", "j2\n"}}));
}

TEST(CredentialFilesTest, AFolderInPlaceOfAFileChangesNothing) {
  testing::TempDir dir;
  const std::string folder = dir.path();
  dir.write("sessdata", "old-s\n");
  fs::create_directory(fs::u8path(dir.path("bili_jct")));
  // Both calls must refuse with this same text.
  const std::string refused = "replace " + dir.path("bili_jct") + ": it is a folder, not a file";

  Expected<PrivateFolder> prepared = prepare_credential_folder(folder, kWindows);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), refused);
  Status replaced = replace_credentials(folder, kSession, kWindows);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), refused);
  // sessdata could have been replaced by itself, but it must keep its old value: a new one beside
  // an old bili_jct would be a mixed pair.
  EXPECT_EQ(entries(folder), (Files{{"sessdata", "old-s\n"}, {"bili_jct", "<folder>"}}));
}

TEST(CredentialFilesTest, AFileInPlaceOfTheFolderFailsBeforeTheSignIn) {
  testing::TempDir dir;
  const std::string file = dir.write("bfs-upload", "x");
  Expected<PrivateFolder> prepared = prepare_credential_folder(file, kWindows);
  ASSERT_FALSE(prepared);
  // The rest of the text is the system's reason and differs between platforms, so only the
  // beginning is compared.
  EXPECT_TRUE(prepared.error().starts_with("mkdir " + file + ": ")) << prepared.error();
}

}  // namespace
}  // namespace bfs
