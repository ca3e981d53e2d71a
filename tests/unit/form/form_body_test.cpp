#include "form/form_body.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace bfs {
namespace {

const std::string kBoundary(60, 'b');

std::string whole_form(std::string_view csrf, std::string_view name, std::string_view file) {
  return form_head(kBoundary, csrf, name) + std::string(file) + form_tail(kBoundary);
}

TEST(FormBodyTest, GoldenBytes) {
  const std::string b = kBoundary;
  EXPECT_EQ(whole_form("tok", "a.png", std::string("\x89PNG\r\n\0x", 8)),
            "--" + b + "\r\n" +
                "Content-Disposition: form-data; name=\"biz\"\r\n\r\narticle\r\n"
                "--" +
                b + "\r\n" +
                "Content-Disposition: form-data; name=\"csrf\"\r\n\r\ntok\r\n"
                "--" +
                b + "\r\n" +
                "Content-Disposition: form-data; name=\"file_up\"; filename=\"a.png\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                std::string("\x89PNG\r\n\0x", 8) + "\r\n--" + b + "--\r\n");
}

TEST(FormBodyTest, LengthIsFixedOverheadPlusValues) {
  struct Case {
    std::string csrf, name, file;
  };
  const Case cases[] = {
      {"", "", ""},
      {"0123456789abcdef", "a.png", std::string(100000, '\0')},
      {"line\r\nbreak", "猫 \"q\".png", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_form(c.csrf, c.name, c.file).size(),
              kFormOverhead + c.csrf.size() + escape_quotes(c.name).size() + c.file.size())
        << c.name;
  }
}

TEST(FormBodyTest, ValuesAndFileBytesAreRaw) {
  std::string form = whole_form("a\r\n--" + kBoundary + "\"", "a.png", "");
  EXPECT_NE(form.find("\r\n\r\na\r\n--" + kBoundary + "\"\r\n--"), std::string::npos);
  // An empty file: its blank line is followed directly by the closing delimiter.
  EXPECT_TRUE(form.ends_with("octet-stream\r\n\r\n\r\n--" + kBoundary + "--\r\n"));
}

TEST(FormBodyTest, FileNameEscaping) {
  struct Case {
    const char* name;
    const char* escaped;
  };
  const Case cases[] = {
      {"a.png", "a.png"},
      {"\\", "\\\\"},
      {"say \"hi\".png", "say \\\"hi\\\".png"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"猫'%20;.png", "猫'%20;.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_quotes(c.name), c.escaped) << c.name;
    EXPECT_NE(
        form_head(kBoundary, "", c.name).find(std::string("filename=\"") + c.escaped + "\"\r\n"),
        std::string::npos)
        << c.name;
  }
}

TEST(FormBodyTest, BoundaryIsLowerHexOfTheRandomBytes) {
  std::array<unsigned char, kBoundaryRandomBytes> random{};
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<unsigned char>(i * 37 + 5);
  random[0] = 0x00;
  random[1] = 0xff;
  std::string boundary = form_boundary(random);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_TRUE(boundary.starts_with("00ff"));
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);

  UploadBody body;
  body.boundary = boundary;
  EXPECT_EQ(body.content_type(), "multipart/form-data; boundary=" + boundary);
  EXPECT_EQ(body.content_type().size(), 90u);
}

}  // namespace
}  // namespace bfs
