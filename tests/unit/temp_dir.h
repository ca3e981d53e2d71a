// A directory of scratch files for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace bfs::testing {

// Paths go in and out as UTF-8, as the program takes them, on Windows too.
inline std::string utf8_path(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class TempDir {
 public:
  TempDir() {
    // A name nobody else has: create_directory fails on one that exists.
    std::random_device random;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("bfs-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes a file in the directory and returns its path.
  std::string write(std::string_view name, std::string_view content) const {
    std::filesystem::path file = path_ / std::filesystem::u8path(name);
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return utf8_path(file);
  }

  std::string path(std::string_view name = "") const {
    return utf8_path(path_ / std::filesystem::u8path(name));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace bfs::testing
