#include "form/body_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform_facts.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace bfs {
namespace {

using Failure = BodyResult::Failure;

// The process's open files: its descriptors, or on Windows its handles.
int open_descriptors() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
#else
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
#endif
}

TEST(BodyBuilderTest, CarriesTheWholeFileUnderItsBaseName) {
  testing::TempDir dir;
  std::string content(3 * 32768 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
    // The name as the form carries it: a double quote, which Windows names cannot hold, escaped.
#ifdef _WIN32
  const std::string name = "猫 (1).png", sent_name = name;
#else
  const std::string name = "猫 \"1\".png", sent_name = "猫 \\\"1\\\".png";
#endif
  std::string path = dir.write(name, content);

  BodyResult result = build_upload_body(path, "csrf\nvalue");
  ASSERT_EQ(result.failure, Failure::kNone) << result.message;
  const UploadBody& body = *result.body;
  EXPECT_EQ(body.content(),
            form_head(body.boundary, "csrf\nvalue", name) + content + form_tail(body.boundary));
  EXPECT_EQ(body.content().size(), kFormOverhead + 10 + sent_name.size() + content.size());
}

TEST(BodyBuilderTest, EmptyFile) {
  testing::TempDir dir;
  BodyResult result = build_upload_body(dir.write("empty.png", ""), "");
  ASSERT_EQ(result.failure, Failure::kNone);
  EXPECT_EQ(result.body->content(),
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
       "打开文件失败:  open " + dir.path("missing.png") + ": " + testing::missing_file_reason()},
      {"", "打开文件失败:  open : " + testing::missing_file_reason()},
      {dir.path(), "read " + dir.path() + ": " + testing::directory_read_reason()},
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

std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 12));
  return content;
}

// What the server takes from a path that a request names: a regular file that begins like an
// image, and nothing else, whatever the path leads to.
TEST(BodyBuilderTest, RegularImageRule) {
  testing::TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + patterned(100);
  const std::string not_an_image =
      ": not an image (its first bytes are none of PNG, JPEG, GIF, WebP, BMP, AVIF/HEIF, ICO or "
      "TIFF)";
  struct Case {
    std::string path;
    std::string message;  // "" when the image is taken
  };
  std::vector<Case> cases = {
      {dir.write("a.png", png), ""},
      {dir.write("tiny.gif", "GIF89a"), ""},  // shorter than the bytes looked at
      {dir.write("key.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + patterned(3000)),
       "打开文件失败:  " + dir.path("key.png") + not_an_image},
      {dir.write("empty.png", ""), "打开文件失败:  " + dir.path("empty.png") + not_an_image},
      {dir.path("missing.png"),
       "打开文件失败:  open " + dir.path("missing.png") + ": " + testing::missing_file_reason()},
#ifdef _WIN32
      // A directory does not open as a file; the system's reason follows.
      {dir.path(), "打开文件失败:  open " + dir.path() + ": "},
      {"NUL", "打开文件失败:  open NUL: not a regular file"},
#else
      {dir.path(), "打开文件失败:  open " + dir.path() + ": a directory, not a regular file"},
      {"/dev/zero", "打开文件失败:  open /dev/zero: a device, not a regular file"},
      {"/proc/self/status",
       "打开文件失败:  open /proc/self/status: a file of the kernel's (/proc, /sys), not a "
       "stored one"},
#endif
  };
#ifndef _WIN32
  // A FIFO that nobody writes: refused at once, not waited on.
  const std::string fifo = dir.path("fifo.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "打开文件失败:  open " + fifo + ": a FIFO, not a regular file"});
  // A link is followed, and what it leads to is judged.
  const std::string link = dir.path("link.png");
  std::filesystem::create_symlink(dir.path("key.png"), link);
  cases.push_back({link, "打开文件失败:  " + link + not_an_image});
#endif
  for (const Case& c : cases) {
    BodyResult result = build_upload_body(c.path, "t", kImageLimit, {}, ImageRule::kRegularImage);
    if (c.message.empty()) {
      EXPECT_EQ(result.failure, Failure::kNone) << c.path << ": " << result.message;
    } else {
      EXPECT_EQ(result.failure, Failure::kUnreadable) << c.path;
      if (c.message.ends_with(": ")) {
        EXPECT_TRUE(result.message.starts_with(c.message)) << result.message;
      } else {
        EXPECT_EQ(result.message, c.message);
      }
    }
  }
  // The command line's rule takes any file that reads.
  for (const char* name : {"key.png", "empty.png"}) {
    EXPECT_EQ(build_upload_body(dir.path(name), "t").failure, Failure::kNone) << name;
  }
}

// An open file (a part spooled from a request) is named as the caller says.
TEST(BodyBuilderTest, OpenFileUnderAGivenName) {
  testing::TempDir dir;
  Expected<InputFile> file = InputFile::open(dir.write("spool-1234", "GIF89a..."));
  ASSERT_TRUE(file);
  BodyResult result = build_upload_body(*file, "猫.gif", "t", ImageRule::kAnyFile);
  ASSERT_EQ(result.failure, Failure::kNone) << result.message;
  EXPECT_EQ(result.body->content(), form_head(result.body->boundary, "t", "猫.gif") + "GIF89a..." +
                                        form_tail(result.body->boundary));
}

// Every way a file can end or fail to end against the limit; the limit is small here so that
// the cases stay cheap.
TEST(BodyBuilderTest, ImageLimit) {
  testing::TempDir dir;
  constexpr std::uint64_t kLimit = 3 << 20;
  struct Case {
    std::string path;
    bool held;
  };
  const Case cases[] = {
      {dir.write("at-limit.png", patterned(kLimit)), true},
      {dir.write("past-limit.png", patterned(kLimit + 1)), false},  // refused unread
#ifndef _WIN32               // Windows has no device without an end that a path names
      {"/dev/zero", false},  // no size and no end: read up to one byte past the limit
#endif
  };
  for (const Case& c : cases) {
    BodyResult result = build_upload_body(c.path, "csrf", kLimit);
    if (c.held) {
      ASSERT_EQ(result.failure, Failure::kNone) << c.path << ": " << result.message;
      EXPECT_EQ(result.body->content().size(), kFormOverhead + 4 + 12 + kLimit);
    } else {
      EXPECT_EQ(result.failure, Failure::kUnreadable) << c.path;
      EXPECT_FALSE(result.body) << c.path;
      EXPECT_EQ(result.message,
                "创建文件失败:  " + c.path + ": larger than 3 MiB, the limit for one image");
    }
  }
}

static_assert(kImageLimit == std::uint64_t{1} << 30);

TEST(BodyBuilderTest, TheLimitIsOneGibibyte) {
  testing::TempDir dir;
  std::string path = dir.path("sparse.png");
  std::ofstream(std::filesystem::u8path(path)).close();
  std::filesystem::resize_file(std::filesystem::u8path(path),
                               (std::uintmax_t{1} << 30) + 1);  // no blocks written
  BodyResult result = build_upload_body(path, "");
  EXPECT_EQ(result.failure, Failure::kUnreadable);
  EXPECT_EQ(result.message,
            "创建文件失败:  " + path + ": larger than 1 GiB, the limit for one image");
}

// A file with no size of its own, whose content comes while it is read: the buffer grows
// and keeps every byte.
TEST(BodyBuilderTest, FileLongerThanItsReportedSize) {
  testing::TempDir dir;
  const std::string content = patterned(5 * (1 << 20) + 3);
#ifdef _WIN32
  // A named pipe, whose path ends in the name the form carries.
  const std::string path =
      "\\\\.\\pipe\\bfs-test-" + std::to_string(GetCurrentProcessId()) + "-pipe.png";
  HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 1 << 16, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::thread writer([&] {
    ConnectNamedPipe(pipe, nullptr);
    for (std::size_t done = 0; done < content.size();) {
      DWORD written = 0;
      if (!WriteFile(pipe, content.data() + done,
                     static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 16)),
                     &written, nullptr)) {
        break;
      }
      done += written;
    }
    CloseHandle(pipe);
  });
  const std::string name = path.substr(path.rfind('\\') + 1);
#else
  const std::string path = dir.path("pipe.png"), name = "pipe.png";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  });
#endif
  BodyResult result = build_upload_body(path, "t");
  writer.join();
  ASSERT_EQ(result.failure, Failure::kNone) << result.message;
  const UploadBody& body = *result.body;
  EXPECT_EQ(body.content(),
            form_head(body.boundary, "t", name) + content + form_tail(body.boundary));
}

// A small buffer goes from one image to the next; a large one is given back.
TEST(BodyBuilderTest, SpareBuffer) {
  testing::TempDir dir;
  std::string small = dir.write("small.png", patterned(1000));
  std::string large = dir.write("large.png", patterned(kSpareLimit));

  BodyResult first = build_upload_body(small, "t");
  ASSERT_TRUE(first.body);
  const char* memory = first.body->buffer.data();
  PageBuffer spare = recycle(std::move(*first.body));
  ASSERT_EQ(spare.data(), memory);

  BodyResult second = build_upload_body(small, "t", kImageLimit, std::move(spare));
  ASSERT_TRUE(second.body);
  EXPECT_EQ(second.body->buffer.data(), memory);  // the same pages, with the new body
  EXPECT_EQ(second.body->content(), form_head(second.body->boundary, "t", "small.png") +
                                        patterned(1000) + form_tail(second.body->boundary));

  BodyResult third = build_upload_body(large, "t", kImageLimit, recycle(std::move(*second.body)));
  ASSERT_TRUE(third.body);
  EXPECT_EQ(third.body->content().size(), kFormOverhead + 1 + 9 + kSpareLimit);
  EXPECT_EQ(recycle(std::move(*third.body)).data(), nullptr);  // too large to keep
}

TEST(BodyBuilderTest, GrownCapacity) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    std::size_t current, ceiling, grown;
  };
  const Case cases[] = {
      {4096, 100 * kMiB, 4096 + kMiB},  // at least 1 MiB more
      {kMiB, 100 * kMiB, 2 * kMiB},         {8 * kMiB, 100 * kMiB, 16 * kMiB},  // twice as large
      {60 * kMiB, 100 * kMiB, 100 * kMiB},  // never past the ceiling
      {100 * kMiB, 100 * kMiB, 100 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grown_capacity(c.current, c.ceiling), c.grown) << c.current;
  }
}

TEST(BodyBuilderTest, SizeText) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {std::uint64_t{1} << 30, "1 GiB"},
      {std::uint64_t{3} << 30, "3 GiB"},
      {3 << 20, "3 MiB"},
      {(std::uint64_t{1} << 30) + (1 << 20), "1025 MiB"},
      {5 << 10, "5 KiB"},
      {1000, "1000 bytes"},
      {1, "1 byte"},
      {(std::uint64_t{1} << 30) + 1, "1073741825 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace bfs
