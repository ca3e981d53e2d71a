/*
 * Runs argument lists through parse_serve_options and compares either the options or the exact
 * error text. The defaults are pinned first, then a table covers values, origins, credentials and
 * refusals, and the last test covers help. Each row is parsed on its own, so no row depends on
 * another.
 */
#include "serve/serve_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bfs {
namespace {

TEST(ServeOptionsTest, Defaults) {
  Expected<ServeOptions> got = parse_serve_options({});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->port, 36677);
  EXPECT_EQ(got->host, "127.0.0.1");
  EXPECT_EQ(got->allowed_origins, std::vector<std::string>{"app://obsidian.md"});
  // An optional counts as true once it holds a value, so this one check covers three options left
  // unset and the help flag.
  EXPECT_FALSE(got->secret_file || got->token || got->csrf || got->show_help);
}

TEST(ServeOptionsTest, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when the options are taken
    // These repeat the defaults, so a row stops at the last member it changes. Members are filled
    // in declaration order: a row that sets origins has to restate port and host before them.
    std::uint16_t port = 36677;
    std::string host = "127.0.0.1";
    std::vector<std::string> origins = {"app://obsidian.md"};
    std::optional<std::string> secret_file = std::nullopt;
    std::optional<std::string> token = std::nullopt, csrf = std::nullopt;
  };
  // Opens with the space that follows the quoted value, so six rows can append it to "invalid
  // value \"null\"" and the like.
  const std::string origin_hint =
      " for flag -allow-origin: an origin is scheme://host[:port], such as app://obsidian.md";
  const Case cases[] = {
      // Values after "=" or as the next word, one dash or two.
      {{"--port", "8080"}, "", 8080},
      {{"-port=1"}, "", 1},
      {{"--port=65535", "--host", "::1"}, "", 65535, "::1"},
      {{"--host=[::1]"}, "", 36677, "::1"},
      {{"--host", "localhost"}, "", 36677, "127.0.0.1"},
      {{"--host", "0.0.0.0"}, "", 36677, "0.0.0.0"},  // refused later without a secret
      {{"--secret-file", "~/s"}, "", 36677, "127.0.0.1", {"app://obsidian.md"}, "~/s"},
      // Origins: normalised, each once, Obsidian's always.
      {{"--allow-origin", "HTTP://LocalHost:3000/", "--allow-origin=app://obsidian.md"},
       "",
       36677,
       "127.0.0.1",
       {"app://obsidian.md", "http://localhost:3000"}},
      {{"--allow-origin", "vscode-webview://1abc"},
       "",
       36677,
       "127.0.0.1",
       {"app://obsidian.md", "vscode-webview://1abc"}},
      {{"--allow-origin", "null"}, "invalid value \"null\"" + origin_hint},
      {{"--allow-origin", "*"}, "invalid value \"*\"" + origin_hint},
      {{"--allow-origin", "https://a.example/path"},
       "invalid value \"https://a.example/path\"" + origin_hint},
      {{"--allow-origin", "https://u@a.example"},
       "invalid value \"https://u@a.example\"" + origin_hint},
      {{"--allow-origin", "https://"}, "invalid value \"https://\"" + origin_hint},
      {{"--allow-origin", "://a"}, "invalid value \"://a\"" + origin_hint},
      // Credentials after the options, both or neither, never quoted back.
      {{"token=@a", "csrf=@b"},
       "",
       36677,
       "127.0.0.1",
       {"app://obsidian.md"},
       std::nullopt,
       "@a",
       "@b"},
      {{"--", "token=t", "csrf=c"},
       "",
       36677,
       "127.0.0.1",
       {"app://obsidian.md"},
       std::nullopt,
       "t",
       "c"},
      {{"token=secret-value"}, "serve: token=... needs csrf=... after it"},
      {{"csrf=c", "token=t"}, "serve: token=... and csrf=... are given once each, in that order"},
      {{"token=a", "csrf=b", "token=secret"},
       "serve: token=... and csrf=... are given once each, in that order"},
      {{"a.png"},
       "serve: unexpected argument \"a.png\" (only token=... csrf=... may follow the options)"},
      // What is not understood.
      {{"--port", "0"}, "invalid value \"0\" for flag -port: a port is a number from 1 to 65535"},
      {{"--port", "65536"},
       "invalid value \"65536\" for flag -port: a port is a number from 1 to 65535"},
      {{"--port", "+80"},
       "invalid value \"+80\" for flag -port: a port is a number from 1 to 65535"},
      {{"--port", ""}, "invalid value \"\" for flag -port: a port is a number from 1 to 65535"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"--host="}, "invalid value \"\" for flag -host: an IP address is needed"},
      {{"--secret-file="}, "invalid value \"\" for flag -secret-file: a path is needed"},
      {{"--secret", "s"}, "flag provided but not defined: -secret"},
      {{"---port"}, "bad flag syntax: ---port"},
  };
  for (const Case& c : cases) {
    std::string row = ::testing::PrintToString(c.args);
    Expected<ServeOptions> got = parse_serve_options(c.args);
    // A refused row has no options to compare, so it ends here. ASSERT guards the call to error()
    // that follows.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << row;
      EXPECT_EQ(got.error(), c.error) << row;
      // "secret-value" stands only in the row that gives a token without csrf; its message must
      // not repeat it.
      EXPECT_EQ(got.error().find("secret-value"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(got) << row << ": " << got.error();
    EXPECT_EQ(got->port, c.port) << row;
    EXPECT_EQ(got->host, c.host) << row;
    // Order counts: Obsidian's origin comes first even when it is given last.
    EXPECT_EQ(got->allowed_origins, c.origins) << row;
    // Comparing optionals keeps an option not given apart from one holding an empty string.
    EXPECT_EQ(got->secret_file, c.secret_file) << row;
    EXPECT_EQ(got->token, c.token) << row;
    EXPECT_EQ(got->csrf, c.csrf) << row;
  }
}

TEST(ServeOptionsTest, HelpWinsWherePutFirst) {
  // The first element spells out its type because the braced list's type is deduced from it. In
  // the second, "-x" after "--help" must not turn the result into an error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--port", "80", "--help", "-x"}}) {
    Expected<ServeOptions> got = parse_serve_options(args);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->show_help);
  }
}

}  // namespace
}  // namespace bfs
