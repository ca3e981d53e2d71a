// The process's console writer, where it ships: a file (as a pipe) gets the bytes as they are.
#include "console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace bfs {
namespace {

// Points the process's standard error at a new file for as long as it lives.
class ErrorToFile {
 public:
  explicit ErrorToFile(const std::string& path) {
#ifdef _WIN32
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    file_ = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, file_);
#else
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
#endif
  }
  ~ErrorToFile() {
#ifdef _WIN32
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
#else
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
#endif
  }
  ErrorToFile(const ErrorToFile&) = delete;
  ErrorToFile& operator=(const ErrorToFile&) = delete;

 private:
#ifdef _WIN32
  HANDLE saved_, file_;
#else
  int saved_;
#endif
};

std::string read_file(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ConsoleTest, FileGetsTheBytesAsTheyAre) {
  std::string large;
  for (int i = 0; large.size() < (3u << 20); ++i) large += "第" + std::to_string(i) + " line\n";
  const std::string cases[] = {
      "https://i0.hdslb.com/bfs/article/a.png\n",
      "a\nb\r\nc\n",                             // no CR added before LF, none taken away
      "打开文件失败:  open 图片.png: reason\n",  // UTF-8, not the code page's bytes
      std::string("\xff\xfe\x00\x1b[2J\n", 8),   // bytes that are not text go through too
      large,                                     // larger than any one write of the console
  };
  testing::TempDir dir;
  for (const std::string& bytes : cases) {
    const std::string path = dir.path("stderr");
    {
      ErrorToFile redirect(path);
      system_console().write_err(bytes);
    }
    EXPECT_EQ(read_file(path), bytes) << bytes.substr(0, 40);
  }
}

}  // namespace
}  // namespace bfs
