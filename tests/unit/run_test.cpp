/*
 * Drives run() from the argument list to the exit status, with a fake transport and a recording
 * console in place of the network and the terminal. run_with adds the program name and hands out a
 * FakeTransport; tests that need a progress sink, or a factory that fails or throws, call run()
 * themselves. Images and credential files are real files in a temporary folder, so opening and
 * reading them is exercised too. The status is 0 for success, 1 for an upload that failed and 2
 * for a command line or credential file that cannot be used.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "platform_facts.h"
#include "recording_console.h"
#include "temp_dir.h"
#include "upload/console_report.h"
#include "version/library_versions.h"

namespace bfs {
namespace {

using testing::RecordingConsole;

// One upload as the transport saw it. The content is kept as an own string, so it can be checked
// after run() has returned.
struct Sent {
  std::string content, token;
};

// Answers each upload from a queue and records what was sent (in `sent`, which outlives it).
class FakeTransport final : public Transport {
 public:
  // The transport belongs to run() once the factory has returned it, so the record stays with the
  // test and is only referred to here.
  FakeTransport(std::deque<Expected<std::string>> replies, std::vector<Sent>& sent)
      : replies_(std::move(replies)), sent_(sent) {}

  // Records before it answers, so an upload that is answered with an Error counts in `sent` as
  // well. The queue must not be empty here, since front() of an empty deque is undefined: a test
  // scripts at least one reply for each send it lets happen.
  Expected<std::string> send(RequestBody body, const std::string& session_token) override {
    sent_.push_back({std::string(body.content), session_token});
    Expected<std::string> reply = replies_.front();
    replies_.pop_front();
    return reply;
  }

 private:
  std::deque<Expected<std::string>> replies_;
  std::vector<Sent>& sent_;
};

std::string address_reply(std::string_view address) {
  return R"({"code":0,"message":"0","data":{"image_url":")" + std::string(address) + "\"}}";
}

struct RunResult {
  int status;
  RecordingConsole console;
  std::vector<Sent> sent;
  // Counts the calls of the factory: 0 shows that run() ended before it needed a transport, 1 that
  // several images shared one.
  int transports_made = 0;
};

// Puts the program name in front, as argv has it. The factory copies `replies` at each call, so a
// second transport would start again from the first reply; transports_made is what tells the two
// cases apart.
RunResult run_with(std::vector<std::string> args, std::deque<Expected<std::string>> replies = {}) {
  args.insert(args.begin(), "bfs-upload");
  RunResult result;
  result.status = run(args, result.console, [&]() -> Expected<std::unique_ptr<Transport>> {
    ++result.transports_made;
    return std::unique_ptr<Transport>(std::make_unique<FakeTransport>(replies, result.sent));
  });
  return result;
}

// Each row ends before an upload: no credentials, a usage error, help, the version, or credentials
// with no image, which is a success with nothing to print.
TEST(RunTest, CommandLineOutcomes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string token_usage = std::string(kTokenUsage) + "\n";
  const std::string csrf_usage = std::string(kCsrfUsage) + "\n";
  const std::string hint(kLoginHint);
  // Help prints this text to err with status 0. A wrong flag or value puts its own line before the
  // same text and ends with 2.
  const std::string usage = "Usage of bfs-upload:\n" + std::string(kCommandsUsage);
  // "--" ends the flags, so `-- token=t` is read as a token with the csrf missing, while a lone
  // "-" is treated like an empty command line. A flag is reported with one dash however it was
  // typed: `--port 0` is named -port.
  const Case cases[] = {
      {{}, 2, token_usage, hint},
      {{"-"}, 2, token_usage, hint},
      {{"--", "token=t"}, 2, csrf_usage, ""},
      {{"token=t", "csrf=c"}, 0, "", ""},
      {{"-h"}, 0, "", usage},
      {{"login", "--help"}, 0, "", usage},
      {{"-q", "token=t", "csrf=c", "a.png"}, 2, "", "flag provided but not defined: -q\n" + usage},
      {{"--=1"}, 2, "", "bad flag syntax: --=1\n" + usage},
      {{"login", "a", "b"}, 2, "", "login takes one folder at most\n" + usage},
      {{"serve", "-h"}, 0, "", usage},
      {{"upload", "--help"}, 0, "", usage},
      {{"serve", "--port", "0"},
       2,
       "",
       "invalid value \"0\" for flag -port: a port is a number from 1 to 65535\n" + usage},
      {{"--version", "token=t", "csrf=c", "a.png"}, 0, program_version_text(), ""},
      {{"-version"}, 0, program_version_text(), ""},
  };
  for (const Case& c : cases) {
    RunResult result = run_with(c.args);
    std::string row = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << row;
    EXPECT_EQ(result.console.out, c.out) << row;
    EXPECT_EQ(result.console.err, c.err) << row;
    // Holds also for the rows with an image: a wrong flag and --version both win over a complete
    // upload command.
    EXPECT_EQ(result.transports_made, 0) << row;
  }
}

TEST(RunTest, UploadsEachImageInOrderOverOneTransport) {
  testing::TempDir dir;
  std::string a = dir.write("a.png", "AAAA"), b = dir.write("-b.png", "BBBB");
  RunResult result = run_with(
      {"token=sess", "csrf=tok", a, b},
      {address_reply("http://i0.hdslb.com/a.png"), address_reply("http://i0.hdslb.com/b.png")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console.out, "https://i0.hdslb.com/a.png\nhttps://i0.hdslb.com/b.png\n");
  EXPECT_EQ(result.transports_made, 1);
  ASSERT_EQ(result.sent.size(), 2u);
  EXPECT_EQ(result.sent[0].token, "sess");
  // The part's header ends at the blank line, the file's bytes follow unchanged, and a CRLF closes
  // them. The name is the file's own, without its folder.
  EXPECT_NE(
      result.sent[0].content.find("filename=\"a.png\"\r\nContent-Type: application/octet-stream"
                                  "\r\n\r\nAAAA\r\n"),
      std::string::npos);
  // The csrf token travels as a form field inside the body, while the session token is a separate
  // argument of send(). Looking at the second upload shows that the field is not only in the
  // first.
  EXPECT_NE(result.sent[1].content.find("name=\"csrf\"\r\n\r\ntok\r\n"), std::string::npos);
  EXPECT_NE(result.sent[1].content.find("\r\n\r\nBBBB\r\n"), std::string::npos);
}

// The middle one of three images is missing. The first is already uploaded and its address stays
// printed; the third is never sent, although a reply is waiting for it.
TEST(RunTest, UnreadableImageStopsTheRun) {
  testing::TempDir dir;
  std::string a = dir.write("a.png", "A"), missing = dir.path("missing.png"),
              c = dir.write("c.png", "C");
  RunResult result = run_with({"token=t", "csrf=c", a, missing, c},
                              {address_reply("http://x/a.png"), address_reply("http://x/c.png")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console.out, "https://x/a.png\n打开文件失败:  open " + missing + ": " +
                                    testing::missing_file_reason() + "\n");
  EXPECT_EQ(result.sent.size(), 1u);
}

// The transport's error is printed to out as it stands, and the second image is not tried. Only
// one reply is scripted because only one send may happen.
TEST(RunTest, TransportFailureStopsTheRun) {
  testing::TempDir dir;
  std::string a = dir.write("a.png", "A"), b = dir.write("b.png", "B");
  RunResult result =
      run_with({"token=t", "csrf=c", a, b}, {Error{"Post \"https://api/x\": connection refused"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console.out, "Post \"https://api/x\": connection refused\n");
  EXPECT_EQ(result.sent.size(), 1u);
}

// A reply that decodes but holds no address fails that image alone. The run goes on to b.png and
// prints its address, yet the status stays 1: a later success does not clear an earlier failure.
TEST(RunTest, ReplyWithoutAddressLetsTheRunGoOnButFails) {
  testing::TempDir dir;
  std::string a = dir.write("a.png", "A"), b = dir.write("b.png", "B");
  RunResult result = run_with({"token=t", "csrf=c", a, b},
                              {std::string(R"({"code":0,"message":"请先登录","data":null})"),
                               address_reply("http://x/b.png")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console.out, "token过期了，请及时更新命令行中的token\nhttps://x/b.png\n");
}

// A reply that is not JSON ends the run, unlike one that merely lacks the address. The user's
// message goes to out and a dated line to err.
TEST(RunTest, UndecodableReplyEndsWithTheFatalReport) {
  testing::TempDir dir;
  std::string a = dir.write("a.png", "A"), b = dir.write("b.png", "B");
  RunResult result = run_with({"token=t", "csrf=c", a, b}, {std::string("<html>")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console.out, "响应错误，可能是token已过期\n");
  // The time and the reason vary, so only the shape is checked. regex_match must cover the whole
  // text and [^\n] takes no line feed, so err holds exactly one line.
  EXPECT_TRUE(std::regex_match(result.console.err,
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]+\n)")))
      << result.console.err;
  EXPECT_EQ(result.sent.size(), 1u);
}

// run_with's factory cannot fail, so run() is called directly here. The factory's error is printed
// and ends the run with 1, not 2: the command line itself was good.
TEST(RunTest, TransportThatCannotBeMadeStopsTheRun) {
  testing::TempDir dir;
  RecordingConsole console;
  int status = run({"bfs-upload", "token=t", "csrf=c", dir.write("a.png", "A")}, console,
                   []() -> Expected<std::unique_ptr<Transport>> { return Error{"no TLS"}; });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.out, "no TLS\n");
}

// Records the calls in one log with the console's writes and the transport's sends.
class RecordingProgress final : public Progress {
 public:
  // Both references must outlive this object; the tests declare their RunResult first for that
  // reason.
  RecordingProgress(const std::vector<Sent>& sent, const RecordingConsole& console)
      : sent_(sent), console_(console) {}
  void begin(std::string_view name, std::uint64_t total) noexcept override {
    log.push_back("begin " + std::string(name) + " " + std::to_string(total) + after());
  }
  // Left out of the log, so the expected lists hold nothing but begin and end.
  void update(std::uint64_t) noexcept override {}
  void end() noexcept override { log.push_back("end" + after()); }
  std::vector<std::string> log;

 private:
  // What had happened when the call came.
  std::string after() const {
    // Counts line feeds rather than writes, so a line counts once it is finished, however many
    // writes it took.
    return " (sent " + std::to_string(sent_.size()) + ", out " +
           std::to_string(std::count(console_.out.begin(), console_.out.end(), '\n')) + " lines)";
  }
  const std::vector<Sent>& sent_;
  const RecordingConsole& console_;
};

// Progress must be closed before anything is printed: the first end sees one send and no line, the
// next begin one send and one line. The third image does not exist, but the failed second send
// stops the run before it is opened.
TEST(RunTest, ProgressEndsBeforeEachImageLine) {
  testing::TempDir dir;
  std::string a = dir.write("a.png", "AAAA"), b = dir.write("图.png", "BB"),
              missing = dir.path("missing.png");
  RunResult result;
  RecordingProgress progress(result.sent, result.console);
  std::deque<Expected<std::string>> replies = {address_reply("http://x/a.png"),
                                               Error{"Post \"https://api/x\": refused"}};
  result.status = run(
      {"bfs-upload", "token=t", "csrf=c", a, b, missing}, result.console,
      [&]() -> Expected<std::unique_ptr<Transport>> {
        return std::unique_ptr<Transport>(std::make_unique<FakeTransport>(replies, result.sent));
      },
      progress);
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(result.sent.size(), 2u);
  // The total given to begin is the size of the whole multipart body, not of the file: more than
  // the 4 bytes of a.png.
  const std::vector<std::string> expected = {
      "begin a.png " + std::to_string(result.sent[0].content.size()) + " (sent 0, out 0 lines)",
      "end (sent 1, out 0 lines)",
      "begin 图.png " + std::to_string(result.sent[1].content.size()) + " (sent 1, out 1 lines)",
      "end (sent 2, out 1 lines)",  // a failed send too; no image after it
  };
  EXPECT_EQ(progress.log, expected);
}

// The exception passes through run() to the caller, so end() has to happen while the stack unwinds
// and cannot depend on send() returning.
TEST(RunTest, ProgressEndsWhenTheSendThrows) {
  class ThrowingTransport final : public Transport {
   public:
    Expected<std::string> send(RequestBody, const std::string&) override { throw std::bad_alloc(); }
  };
  testing::TempDir dir;
  RunResult result;
  RecordingProgress progress(result.sent, result.console);
  EXPECT_THROW(run(
                   {"bfs-upload", "token=t", "csrf=c", dir.write("a.png", "A")}, result.console,
                   []() -> Expected<std::unique_ptr<Transport>> {
                     return std::unique_ptr<Transport>(std::make_unique<ThrowingTransport>());
                   },
                   progress),
               std::bad_alloc);
  // Exactly one begin and one end: the end is neither lost nor called twice. The count in it is 0
  // because this transport throws without recording.
  ASSERT_EQ(progress.log.size(), 2u);
  EXPECT_EQ(progress.log[1], "end (sent 0, out 0 lines)");
}

// The token arrives without the line feed that ends its file and with %2C still encoded: the text
// is passed on, not decoded.
TEST(RunTest, CredentialsFromFiles) {
  testing::TempDir dir;
  std::string token = dir.write("sessdata", "sess%2Cdata\n"), csrf = dir.write("csrf", "tok\r\n");
  std::string a = dir.write("a.png", "A");
  // Files that others may read draw a warning on err, which has to be empty below.
  testing::set_mode(token, 0600);
  testing::set_mode(csrf, 0600);
  RunResult result =
      run_with({"token=@" + token, "csrf=@" + csrf, a}, {address_reply("http://x/a")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console.out, "https://x/a\n");
  EXPECT_EQ(result.console.err, "");
  ASSERT_EQ(result.sent.size(), 1u);
  EXPECT_EQ(result.sent[0].token, "sess%2Cdata");
  EXPECT_NE(result.sent[0].content.find("name=\"csrf\"\r\n\r\ntok\r\n"), std::string::npos);
}

// A credential file that cannot be used ends with status 2, before a transport is made. The second
// row names no image, so the files are read even when there is nothing to upload.
TEST(RunTest, CredentialFileThatCannotBeReadIsACommandLineError) {
  testing::TempDir dir;
  std::string missing = dir.path("missing"), empty = dir.write("empty", "");
  for (const auto& [args, line] : {
           std::pair{std::vector<std::string>{"token=@" + missing, "csrf=c", dir.write("a", "A")},
                     "读取token文件失败:  open " + missing + ": " + testing::missing_file_reason() +
                         "\n"},
           std::pair{std::vector<std::string>{"token=t", "csrf=@" + empty},
                     "读取csrf文件失败:  " + empty + ": the file is empty\n"},
       }) {
    RunResult result = run_with(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.console.out, line);
    EXPECT_EQ(result.transports_made, 0);
  }
}

// Names, paths, addresses and messages from outside are printed by the rule of
// text/printable.h: whatever they hold, each line stays one line and steers no terminal.
TEST(RunTest, TextFromOutsideStaysOnItsLine) {
  testing::TempDir dir;
  // The literal is split because a \x escape takes as many hex digits as follow: "\x07c" would be
  // one escape, and so would "\x9b2".
  const std::string odd =
      "a\nb\x1b]0;title\x07"
      "c\xc2\x9b"
      "2J\xe2\x80\xae.png";
  // One space stands for each replaced character, not for each byte: the line feed, ESC and BEL,
  // but also the two bytes of U+009B and the three of U+202E.
  const std::string shown = "a b ]0;title c 2J .png";
  const std::string a = dir.write("a.png", "A");
  struct Case {
    std::vector<std::string> args;
    std::deque<Expected<std::string>> replies;
    int status;
    std::string out, err;
  };
  // Windows holds no file of such a name: opening it fails for the name itself.
  const std::string reason = testing::unusable_name_reason();
  // CR and LF are replaced one by one, so "lookup h\r\n:" is shown with two spaces before the
  // colon. In the third row the JSON decoder makes ESC, U+2028 and U+202E out of the escapes
  // first, so the cleaning has to come after the decoding.
  std::vector<Case> cases = {
      {{"token=t", "csrf=c", dir.path(odd), a},
       {},
       1,
       "打开文件失败:  open " + dir.path(shown) + ": " + reason + "\n",
       ""},
      {{"token=t", "csrf=c", a},
       {Error{"Post \"https://h\xc2\x85\n/\": lookup h\r\n: no such host"}},
       1,
       "Post \"https://h  /\": lookup h  : no such host\n",
       ""},
      {{"token=t", "csrf=c", a, a},
       {address_reply("http://x/\\u001b[2J\\u2028\\u202e"), address_reply("http://x/a")},
       0,
       "https://x/ [2J  \nhttps://x/a\n",
       ""},
      {{"token=@" + dir.path(odd), "csrf=c"},
       {},
       2,
       "读取token文件失败:  open " + dir.path(shown) + ": " + reason + "\n",
       ""},
      {{"-\x1b[2J\n"},
       {},
       2,
       "",
       "flag provided but not defined: - [2J \nUsage of bfs-upload:\n" +
           std::string(kCommandsUsage)},
  };
#ifndef _WIN32  // the warning about a file others may read, with such a name
  const std::string readable = dir.write("readable " + odd, "tok\n");
  ::chmod(readable.c_str(), 0644);
  // This is only a warning: the file is still used and the status is 0. The name is cleaned in
  // both places, the second being inside the command that the user may copy.
  cases.push_back({{"token=t", "csrf=@" + readable},
                   {},
                   0,
                   "",
                   "警告：csrf文件 " + dir.path("readable " + shown) +
                       " 的权限是 0644，其他用户也能读取；请运行 chmod 600 " +
                       dir.path("readable " + shown) + "\n"});
#endif
  for (const Case& c : cases) {
    std::string row = ::testing::PrintToString(c.args);
    RunResult result = run_with(c.args, c.replies);
    EXPECT_EQ(result.status, c.status) << row;
    EXPECT_EQ(result.console.out, c.out) << row;
    EXPECT_EQ(result.console.err, c.err) << row;
  }
}

TEST(RunTest, CredentialFileWithAControlCharacterStopsBeforeAnythingIsSent) {
  testing::TempDir dir;
  // The length 6 is given because the constructor from a plain literal would stop at the NUL and
  // leave "to", a valid credential.
  for (const std::string& content : {std::string("tok\x1b[0men\n"), std::string("to\0ken", 6)}) {
    for (const char* name : {"token", "csrf"}) {
      const std::string file = dir.write(name, content);
      ::chmod(file.c_str(), 0600);
      std::vector<std::string> args = {"token=t", "csrf=c", dir.write("a.png", "A")};
      // Making one side a std::string compares the text; two char pointers would compare
      // addresses. Index 0 is the token argument, 1 the csrf.
      args[name == std::string("token") ? 0 : 1] = std::string(name) + "=@" + file;
      // A reply is ready, so a run that went on by mistake would fail the checks below instead of
      // reading an empty queue.
      RunResult result = run_with(args, {address_reply("http://x/a")});
      SCOPED_TRACE(std::string(name) + " " + ::testing::PrintToString(content));
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.console.out, "读取" + std::string(name) + "文件失败:  " + file +
                                        ": the first line holds a control character\n");
      EXPECT_EQ(result.console.err, "");
      EXPECT_EQ(result.transports_made, 0);
    }
  }
}

// The variable that the login folder comes from, pointed at a test's folder while it lives.
class LoginFolderVariable {
 public:
#ifdef _WIN32
  static constexpr const char* kName = "APPDATA";
#else
  static constexpr const char* kName = "XDG_CONFIG_HOME";
#endif
  // The old value is copied before the variable is set, since the pointer from getenv may not
  // survive a change of the environment.
  explicit LoginFolderVariable(const std::string& value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    testing::set_environment(kName, value);
  }
  // The environment is shared by the whole process, so without this the tests that follow would
  // look for the login in this test's folder.
  ~LoginFolderVariable() {
    if (old_) {
      testing::set_environment(kName, *old_);
    } else {
      testing::unset_environment(kName);
    }
  }

 private:
  // Empty means that the variable was not set at all, which is restored by unsetting it and not by
  // an empty value.
  std::optional<std::string> old_;
};

// `upload` prints what token=@ csrf=@ with the login folder's files prints, line for line.
TEST(RunTest, UploadCommandIsTheUploadWithTheLoginFolder) {
  testing::TempDir dir;
  // Declared after `dir`, so it is destroyed first and the variable is put back before the folder
  // object goes.
  LoginFolderVariable variable(dir.path());
  // u8path reads the string as UTF-8 on every platform, where a plain narrow path on Windows would
  // be read in the system's code page.
  std::filesystem::create_directory(std::filesystem::u8path(dir.path("bfs-upload")));
  const std::string sessdata = dir.write("bfs-upload/sessdata", "sess\n");
#ifdef _WIN32
  const std::string missing_csrf = dir.path("bfs-upload") + "\\bili_jct";
#else
  const std::string missing_csrf = dir.path("bfs-upload") + "/bili_jct";
#endif
  testing::set_mode(sessdata, 0600);
  const std::string a = dir.write("a.png", "A"), b = dir.write("b.png", "B");
  // One address and one reply without it, so the comparison below covers both a success line and a
  // failure line.
  const std::deque<Expected<std::string>> replies = {
      address_reply("http://x/a.png"),
      std::string(R"({"code":0,"message":"请先登录","data":null})")};

  // At this point the folder holds sessdata but no bili_jct, so the command stops at the csrf file
  // and adds the login hint on err.
  RunResult without_csrf = run_with({"upload", a, b}, replies);
  EXPECT_EQ(without_csrf.status, 2);
  EXPECT_EQ(without_csrf.console.out, "读取csrf文件失败:  open " + missing_csrf + ": " +
                                          testing::missing_file_reason() + "\n");
  EXPECT_EQ(without_csrf.console.err, std::string(kLoginHint));
  EXPECT_EQ(without_csrf.transports_made, 0);

  const std::string csrf = dir.write("bfs-upload/bili_jct", "tok\n");
  testing::set_mode(csrf, 0600);
  // The "--" after the command must end its flags and not be taken for an image; the same run
  // without the command then gives the output to compare with.
  RunResult command = run_with({"upload", "--", a, b}, replies);
  RunResult classic = run_with({"token=@" + sessdata, "csrf=@" + csrf, a, b}, replies);
  EXPECT_EQ(command.status, 1);
  EXPECT_EQ(command.console.out, "https://x/a.png\ntoken过期了，请及时更新命令行中的token\n");
  EXPECT_EQ(command.console.out, classic.console.out);
  EXPECT_EQ(command.console.err, classic.console.err);
  EXPECT_EQ(command.status, classic.status);
  ASSERT_EQ(command.sent.size(), 2u);
  EXPECT_EQ(command.sent[0].token, "sess");
  EXPECT_NE(command.sent[1].content.find("name=\"csrf\"\r\n\r\ntok\r\n"), std::string::npos);
}

// The time is passed in as text, so the result is fixed. A message that brings its own line feed
// must not leave an empty line.
TEST(FatalReportTest, AddsALineFeedOnlyWhenMissing) {
  EXPECT_EQ(fatal_report_line("2026/12/15 03:04:05", "bad"), "2026/12/15 03:04:05 bad\n");
  EXPECT_EQ(fatal_report_line("2026/12/15 03:04:05", "bad\n"), "2026/12/15 03:04:05 bad\n");
}

}  // namespace
}  // namespace bfs
