#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/syntax.h"

namespace bfs {
namespace {

// The elements of an array, each read or stepped over, and the reader goes on after it.
TEST(JsonReaderTest, Arrays) {
  struct Case {
    std::string text;
    std::vector<std::string> strings;  // the string elements; others are skipped
  };
  const Case cases[] = {
      {R"({"a":[],"after":"x"})", {}},
      {R"({"a":[ "one" , 2, {"b":["c"]}, [["d"]], "two\u0021" ],"after":"x"})", {"one", "two!"}},
      {R"({"a":["]", "[", "\"]"],"after":"x"})", {"]", "[", "\"]"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(check_json_syntax(c.text)) << c.text;
    JsonReader reader(c.text);
    reader.enter_object();
    std::string key;
    ASSERT_TRUE(reader.next_member(key));
    ASSERT_EQ(reader.next_kind(), JsonKind::kArray);
    reader.enter_array();
    std::vector<std::string> strings;
    while (reader.next_element()) {
      if (reader.next_kind() == JsonKind::kString) {
        strings.push_back(reader.read_string());
      } else {
        reader.skip_value();
      }
    }
    EXPECT_EQ(strings, c.strings) << c.text;
    ASSERT_TRUE(reader.next_member(key)) << c.text;
    EXPECT_EQ(key, "after");
    EXPECT_EQ(reader.read_string(), "x");
    EXPECT_FALSE(reader.next_member(key));
  }
}

}  // namespace
}  // namespace bfs
