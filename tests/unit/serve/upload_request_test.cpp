/*
 * Checks how read_upload_request turns a request body into either the clipboard or a list of
 * paths, or refuses it with an error. The second argument chooses whether Windows paths count as
 * absolute; the table runs with it false. Later tests cover that choice and the limit on images in
 * one request.
 */
#include "serve/upload_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

TEST(UploadRequestTest, Table) {
  struct Case {
    std::string body;
    std::string error;  // "" when taken
    bool clipboard = false;
    std::vector<std::string> paths = {};
  };
  const Case cases[] = {
      // The clipboard: no body, no object members that name images.
      {"", "", true},
      {" \r\n", "", true},
      {"{}", "", true},
      {R"({"list":[]})", "", true},
      {R"({"other":[1,{"list":["/x"]}]})", "", true},
      // Paths, in order; other members are passed over; the first "list" counts.
      {R"({"list":["/a.png","/猫 b.png"]})", "", false, {"/a.png", "/猫 b.png"}},
      {R"({"x":{"list":1},"list":["/a\u0041.png"],"list":["/b"]})", "", false, {"/aA.png"}},
      // Not what it should be.
      {"[]", "the body is a JSON array, not an object such as {\"list\":[\"/path/to/image.png\"]}"},
      {"\"/a.png\"",
       "the body is a JSON string, not an object such as {\"list\":[\"/path/to/image.png\"]}"},
      {"{", "the body is not JSON: unexpected end of JSON input"},
      {"list=/a.png", "the body is not JSON: "},
      {R"({"list":"/a.png"})", "\"list\" is a JSON string, not an array of paths"},
      {R"({"list":["/a.png",3]})", "item 2 of \"list\" is a JSON number, not a path"},
      {R"({"list":[null]})", "item 1 of \"list\" is a JSON null, not a path"},
      // Nothing is fetched for a request, and a path is absolute.
      {R"({"list":["https://example.com/a.png"]})",
       "item 1 of \"list\", https://example.com/a.png, is a web address: the server uploads "
       "local files only and fetches nothing for a request"},
      {R"({"list":["/a.png","HTTP://x"]})", "item 2 of \"list\", HTTP://x, is a web address"},
      {R"({"list":["a.png"]})", "item 1 of \"list\", a.png, is not an absolute path"},
      {R"({"list":["~/a.png"]})", "item 1 of \"list\", ~/a.png, is not an absolute path"},
      {R"({"list":["/a\n.png","x"]})", "item 2 of \"list\", x, is not an absolute path"},
  };
  for (const Case& c : cases) {
    Expected<UploadRequest> got = read_upload_request(c.body, false);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.body;
      // Only the start of the message is compared, so a row can stop at "the body is not JSON: "
      // and leave out the detail.
      EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error();
    EXPECT_EQ(got->clipboard, c.clipboard) << c.body;
    EXPECT_EQ(got->paths, c.paths) << c.body;
  }
}

TEST(UploadRequestTest, WindowsPaths) {
  // The doubled backslashes are JSON escapes: "C:\\Users" is read as "C:\Users". Each path is
  // refused once the flag is false, as none starts with a slash.
  for (const char* path :
       {R"(C:\\Users\\me\\a.png)", "C:/Users/me/a.png", R"(\\\\server\\share\\a.png)"}) {
    std::string body = std::string(R"({"list":[")") + path + "\"]}";
    EXPECT_TRUE(read_upload_request(body, true)) << body;
    EXPECT_FALSE(read_upload_request(body, false)) << body;
  }
}

TEST(UploadRequestTest, ImagesPerRequestAreBounded) {
  auto list_of = [](std::size_t count) {
    std::string body = R"({"list":[)";
    // A comma goes before each item but the first: a count of 2 gives {"list":["/a","/a"]}.
    for (std::size_t i = 0; i < count; ++i) body += (i ? ",\"/a\"" : "\"/a\"");
    return body + "]}";
  };
  Expected<UploadRequest> most = read_upload_request(list_of(kImagesPerRequest), false);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->paths.size(), kImagesPerRequest);
  // Too long a list is refused whole, not cut to the limit.
  Expected<UploadRequest> more = read_upload_request(list_of(10000), false);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "\"list\" names more than 1000 images, the most one request may upload");
}

}  // namespace
}  // namespace bfs
