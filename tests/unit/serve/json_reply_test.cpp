/*
 * Pins the exact text of the JSON replies, key order and missing spaces included, and checks which
 * texts are recognized as a heartbeat reply.
 */
#include "serve/json_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "json/syntax.h"

namespace bfs {
namespace {

TEST(JsonReplyTest, Strings) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\x01\x7f", R"("line\u000anext\u0009tab\u0001\u007f")"},
      {"打开文件失败:  open /a.png", "\"打开文件失败:  open /a.png\""},
      {"bad \xff byte \xe6\x89", "\"bad \xef\xbf\xbd byte \xef\xbf\xbd\xef\xbf\xbd\""},
      {"</script>", R"("</script>")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string(c.text), c.json) << c.text;
    EXPECT_TRUE(check_json_syntax(json_string(c.text))) << c.text;
  }
}

TEST(JsonReplyTest, Bodies) {
  EXPECT_EQ(
      success_reply({"https://i0.hdslb.com/a.png", "https://i0.hdslb.com/b.png"}),
      R"({"success":true,"result":["https://i0.hdslb.com/a.png","https://i0.hdslb.com/b.png"]})");
  EXPECT_EQ(success_reply({}), R"({"success":true,"result":[]})");
  EXPECT_EQ(failure_reply("no \"list\"", {"https://x/a"}),
            R"({"success":false,"message":"no \"list\"","result":["https://x/a"]})");
  // Without a list of addresses `result` is still there, as an empty array.
  EXPECT_EQ(failure_reply("m"), R"({"success":false,"message":"m","result":[]})");
  EXPECT_EQ(heartbeat_reply(), R"({"success":true,"result":"alive"})");
}

// Spaces, member order and extra members do not matter. The types do: "true" in quotes is not
// true, and an array around the object is refused.
TEST(JsonReplyTest, HeartbeatReplies) {
  EXPECT_TRUE(is_heartbeat_reply(heartbeat_reply()));
  EXPECT_TRUE(is_heartbeat_reply(R"( {"result" : "alive", "x":[1], "success":true} )"));
  for (const char* other :
       {"", "alive", "{}", R"({"success":true})", R"({"success":false,"result":"alive"})",
        R"({"success":"true","result":"alive"})", R"({"success":true,"result":"dead"})",
        R"([{"success":true,"result":"alive"}])", "<html>"}) {
    EXPECT_FALSE(is_heartbeat_reply(other)) << other;
  }
}

}  // namespace
}  // namespace bfs
