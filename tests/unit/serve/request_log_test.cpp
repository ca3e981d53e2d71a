/*
 * Pins the exact text of a request's log line, and of the upload summary that can stand in it. One
 * test gives request_log_line plain fields and then fields with control characters and great
 * length; the other runs a table through upload_summary.
 */
#include "serve/request_log.h"

#include <gtest/gtest.h>

#include <string>

namespace bfs {
namespace {

TEST(RequestLogTest, Lines) {
  using std::chrono::milliseconds;
  EXPECT_EQ(request_log_line("2026/12/18 10:15:02",
                             {"POST", "/upload", 200, "2 of 2 images uploaded", milliseconds(412)}),
            "2026/12/18 10:15:02 POST /upload 200: 2 of 2 images uploaded (412 ms)\n");
  // Whatever a request holds stays on its line, and within bounds.
  const std::string line = request_log_line(
      "T", {"PO\nST", "/a\x1b[2J" + std::string(5000, 'p'), 404, "x\ny", milliseconds(0)});
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The path is over 5000 bytes, so this holds only if it is cut; the "..." below marks the cut.
  EXPECT_LT(line.size(), 300u);
  EXPECT_TRUE(line.starts_with("T PO ST /a [2Jppp"));
  EXPECT_TRUE(line.ends_with("... 404: x y (0 ms)\n")) << line;
}

TEST(RequestLogTest, UploadSummaries) {
  struct Case {
    std::optional<std::size_t> images;
    bool clipboard;
    std::size_t uploaded;
    std::string failure, summary;
  };
  // The noun follows the total, so 1 of 3 still says "images".
  const Case cases[] = {
      {2, false, 2, "", "2 of 2 images uploaded"},
      {1, false, 1, "", "1 of 1 image uploaded"},
      {3, false, 1, "打开文件失败:  open /b: x",
       "1 of 3 images uploaded; 打开文件失败:  open /b: x"},
      {1, true, 1, "", "the clipboard's image uploaded"},
      {1, true, 0, "no image", "the clipboard's image not uploaded; no image"},
      {std::nullopt, false, 0, "bad JSON", "nothing uploaded; bad JSON"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload_summary(c.images, c.clipboard, c.uploaded, c.failure), c.summary);
  }
}

}  // namespace
}  // namespace bfs
