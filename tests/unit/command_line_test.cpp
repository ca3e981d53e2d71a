/*
 * Argument vectors go through parse_command_line, and the fields of the CommandLine it returns are
 * compared with tables. The tables cover credentials and options, then the login command, then
 * upload and serve. Leading options are scanned first, and the next argument decides between a
 * command and the credentials, which are taken by position: token, csrf, then image paths. The
 * shape of the two usage texts is checked by the compiler, so a wrong one stops the build.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bfs {
namespace {

using Action = CommandLine::Action;

// The defaults let a row leave out what should stay empty, and the test compares these fields all
// the same. A row that stops early therefore also checks that nothing is handed over:
// {"token=abc"} asks for the csrf and expects an empty session token, although the token was well
// formed.
struct Case {
  std::vector<std::string> args;
  Action action;
  std::string option_error = "";
  std::string token = "";
  std::string csrf = "";
  std::vector<std::string> images = {};
};

// A credential is recognised by its exact lower-case prefix and its place, and its value is all
// that follows the first "=", even if empty: "token=token=abc" gives "token=abc". A leading "--"
// is dropped and ends the options, but after the credentials it is an image path like the others.
// A lone "-" is no option, so it stands where the token should be. The message for an undefined
// option shows one dash and no value, as with -proxy; the one for bad syntax repeats the whole
// argument.
const Case kCases[] = {
    // Credentials.
    {{}, Action::kAskForToken},
    {{"token=abc"}, Action::kAskForCsrf},
    {{"Token=abc", "nonsense"}, Action::kAskForToken},
    {{"toke", "csrf=x"}, Action::kAskForToken},
    {{"token=abc", "CSRF=x"}, Action::kAskForCsrf},
    {{"token=abc", "csrf"}, Action::kAskForCsrf},
    {{"token=", "csrf="}, Action::kUpload, "", "", ""},
    {{"token=token=abc", "csrf=csrf=x"}, Action::kUpload, "", "token=abc", "csrf=x"},
    {{"token=a b", "csrf=\nx", "a.png", "b c.png"},
     Action::kUpload,
     "",
     "a b",
     "\nx",
     {"a.png", "b c.png"}},
    // Scanning stops at the first argument that is not an option.
    {{"token=t", "csrf=c", "-x.png", "--", "-h"},
     Action::kUpload,
     "",
     "t",
     "c",
     {"-x.png", "--", "-h"}},
    {{"--", "token=t", "csrf=c", "a.png"}, Action::kUpload, "", "t", "c", {"a.png"}},
    {{"--", "-h"}, Action::kAskForToken},
    {{"-", "token=t", "csrf=c"}, Action::kAskForToken},
    {{"", "token=t", "csrf=c"}, Action::kAskForToken},
    // Help, with or without a value.
    {{"-h"}, Action::kShowHelp},
    {{"--help", "token=t"}, Action::kShowHelp},
    {{"-help=yes"}, Action::kShowHelp},
    {{"--h=", "-x"}, Action::kShowHelp},
    {{"-H"}, Action::kRejectOption, "flag provided but not defined: -H"},
    // The versions, spelt either way; the first option decides.
    {{"-version"}, Action::kShowVersion},
    {{"--version", "token=t", "csrf=c", "a.png"}, Action::kShowVersion},
    {{"--version=no"}, Action::kShowVersion},
    {{"-version", "-h"}, Action::kShowVersion},
    {{"-h", "--version"}, Action::kShowHelp},
    {{"-x", "--version"}, Action::kRejectOption, "flag provided but not defined: -x"},
    {{"-Version"}, Action::kRejectOption, "flag provided but not defined: -Version"},
    {{"-v"}, Action::kRejectOption, "flag provided but not defined: -v"},
    {{"---version"}, Action::kRejectOption, "bad flag syntax: ---version"},
    {{"token=t", "csrf=c", "--version"}, Action::kUpload, "", "t", "c", {"--version"}},
    // Options that are not defined, and bad syntax.
    {{"-x", "token=t", "csrf=c"}, Action::kRejectOption, "flag provided but not defined: -x"},
    {{"--proxy=http://u:p@h", "-h"},
     Action::kRejectOption,
     "flag provided but not defined: -proxy"},
    {{"-token=abc"}, Action::kRejectOption, "flag provided but not defined: -token"},
    {{"---x"}, Action::kRejectOption, "bad flag syntax: ---x"},
    {{"-=x"}, Action::kRejectOption, "bad flag syntax: -=x"},
    {{"--=x"}, Action::kRejectOption, "bad flag syntax: --=x"},
    {{"-="}, Action::kRejectOption, "bad flag syntax: -="},
};

TEST(CommandLineTest, Table) {
  for (const Case& c : kCases) {
    // The printed arguments label each failure, as the rows have no names. The checks are EXPECT,
    // so one wrong row does not hide those after it.
    std::string row = ::testing::PrintToString(c.args);
    CommandLine got = parse_command_line(c.args);
    EXPECT_EQ(got.action, c.action) << row;
    EXPECT_EQ(got.option_error, c.option_error) << row;
    EXPECT_EQ(got.session_token, c.token) << row;
    EXPECT_EQ(got.csrf_token, c.csrf) << row;
    EXPECT_EQ(got.image_paths, c.images) << row;
  }
}

TEST(CommandLineTest, Login) {
  struct LoginCase {
    std::vector<std::string> args;
    Action action;
    // Optional, so that no folder and a folder differ: {"login"} leaves it unset and is valid,
    // while {"login", ""} is refused. Refused rows expect it unset too, even when folders were
    // given.
    std::optional<std::string> folder;
    std::string option_error = "";
  };
  // "login" counts where the token would stand. After "token=t" it is a csrf that fails to match,
  // and after both credentials it is an ordinary image path, so the action is an upload.
  const LoginCase cases[] = {
      {{"login"}, Action::kLogin, std::nullopt},
      {{"login", "/home/me/creds"}, Action::kLogin, "/home/me/creds"},
      {{"--", "login", "my dir"}, Action::kLogin, "my dir"},
      // Options after "login" are scanned again; "--" lets a folder begin with "-".
      {{"login", "-h"}, Action::kShowHelp, std::nullopt},
      {{"login", "--", "-dir"}, Action::kLogin, "-dir"},
      {{"login", "-x"}, Action::kRejectOption, std::nullopt, "flag provided but not defined: -x"},
      {{"login", "a", "b"}, Action::kRejectOption, std::nullopt, "login takes one folder at most"},
      {{"login", ""}, Action::kRejectOption, std::nullopt, "login: the folder is empty"},
      // Only the exact word, and only first.
      {{"Login"}, Action::kAskForToken, std::nullopt},
      {{"token=t", "login"}, Action::kAskForCsrf, std::nullopt},
      {{"token=t", "csrf=c", "login"}, Action::kUpload, std::nullopt},
  };
  for (const LoginCase& c : cases) {
    std::string row = ::testing::PrintToString(c.args);
    CommandLine got = parse_command_line(c.args);
    EXPECT_EQ(got.action, c.action) << row;
    EXPECT_EQ(got.login_folder, c.folder) << row;
    EXPECT_EQ(got.option_error, c.option_error) << row;
  }
}

TEST(CommandLineTest, UploadAndServeCommands) {
  struct CommandCase {
    std::vector<std::string> args;
    Action action;
    // Comes before `option_error`, so a row that expects an error must write {} for the images
    // first.
    std::vector<std::string> images = {};
    std::string option_error = "";
  };
  // Options before and after the command word are scanned by the same rules, and a second "--" is
  // dropped just like the first: "upload", "--", "-a.png", "-h" leaves two paths. An option that
  // is known but lacks its value has a message of its own, as --port shows; -q is simply not
  // defined. The last row shows that command words after the credentials are paths.
  const CommandCase cases[] = {
      {{"upload"}, Action::kUploadCommand},
      {{"upload", "a.png", "b c.png"}, Action::kUploadCommand, {"a.png", "b c.png"}},
      {{"--", "upload", "a.png"}, Action::kUploadCommand, {"a.png"}},
      // Options after "upload" are scanned again; "--" lets a path begin with "-".
      {{"upload", "--", "-a.png", "-h"}, Action::kUploadCommand, {"-a.png", "-h"}},
      {{"upload", "-h"}, Action::kShowHelp},
      {{"upload", "-x.png"}, Action::kRejectOption, {}, "flag provided but not defined: -x.png"},
      {{"serve"}, Action::kServe},
      {{"serve", "--help"}, Action::kShowHelp},
      {{"serve", "-q"}, Action::kRejectOption, {}, "flag provided but not defined: -q"},
      {{"serve", "--port"}, Action::kRejectOption, {}, "flag needs an argument: -port"},
      // Only the exact words, and only first.
      {{"Upload", "a.png"}, Action::kAskForToken},
      {{"token=t", "csrf=c", "upload", "serve"}, Action::kUpload, {"upload", "serve"}},
  };
  for (const CommandCase& c : cases) {
    std::string row = ::testing::PrintToString(c.args);
    CommandLine got = parse_command_line(c.args);
    EXPECT_EQ(got.action, c.action) << row;
    EXPECT_EQ(got.image_paths, c.images) << row;
    EXPECT_EQ(got.option_error, c.option_error) << row;
  }
}

// The usage messages are constants, so their shape is checked as the tests are compiled: two
// lines, the second ending in a blank.
constexpr bool two_lines_ending_in_a_blank(std::string_view usage) {
  const std::size_t line_feed = usage.find('\n');
  // The first line feed being also the last means there is exactly one. The check against npos has
  // to come first, because with no line feed at all both searches return npos and would compare
  // equal.
  return line_feed != std::string_view::npos && line_feed == usage.rfind('\n') &&
         usage.ends_with("csrf=xx ");
}
// Both texts must end in the csrf example, the token's too, since its command line goes on with
// the csrf.
static_assert(two_lines_ending_in_a_blank(kTokenUsage));
static_assert(two_lines_ending_in_a_blank(kCsrfUsage));
// Fixes the first line to the byte, line feed included, so a change of wording has to be made here
// as well.
static_assert(
    kTokenUsage.starts_with("请在命令尾部输入一个空格，再输入token=你的SESSDATA, 例如\n"));
static_assert(kCsrfUsage.starts_with("请在命令尾部输入一个空格，再输入csrf=你的bili_jct, 例如\n"));

}  // namespace
}  // namespace bfs
