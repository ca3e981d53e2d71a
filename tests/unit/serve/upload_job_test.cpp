/*
 * Runs run_upload_job against files in a scratch directory and a transport that plays back
 * scripted replies, then checks the JSON answer, the summary and what was sent. A job goes through
 * its images in order and ends at the first that fails, keeping the addresses gained so far.
 * Credentials are files, read when the job runs, and the stopping flag belongs to the caller.
 */
#include "serve/upload_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform_facts.h"
#include "scripted_transport.h"
#include "temp_dir.h"

namespace bfs {
namespace {

using testing::address_reply;
using testing::ScriptedTransport;

// A path as it stands inside a JSON string: Windows' backslashes are escaped.
std::string in_json(std::string_view path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The eight PNG signature bytes and 40 of filler: enough for a check of the first bytes, though no
// image could be decoded from it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');

struct Fixture {
  testing::TempDir dir;
  CredentialSource credentials;
  Fixture() {
    // The files end in a line feed, but the tests expect the bare "sess" to be sent.
    const std::string token = dir.write("sessdata", "sess\n"),
                      csrf = dir.write("bili_jct", "tok\n");
    testing::set_mode(token, 0600);
    testing::set_mode(csrf, 0600);
    // "@" before a path names a file to read, so the fixture must outlive each job using these:
    // its TempDir deletes the files.
    credentials = {"@" + token, "@" + csrf};
  }
};

TEST(UploadJobTest, EveryImageUploadedInOrder) {
  Fixture f;
  UploadJob job;
  job.paths = {f.dir.write("a.png", kPng), f.dir.write("b.png", kPng)};
  ScriptedTransport transport({address_reply("http://x/a.png"), address_reply("http://x/b.png")});
  std::atomic<bool> stopping{false};
  UploadAnswer answer = run_upload_job(job, f.credentials, transport, stopping);
  EXPECT_EQ(answer.status, 200);
  // The replies hold http addresses; the answer must give them as https.
  EXPECT_EQ(answer.body, R"({"success":true,"result":["https://x/a.png","https://x/b.png"]})");
  EXPECT_EQ(answer.summary, "2 of 2 images uploaded");
  EXPECT_EQ(transport.tokens, (std::vector<std::string>{"sess", "sess"}));
}

TEST(UploadJobTest, TheFirstImageNotUploadedEndsIt) {
  Fixture f;
  // Named .png but holding text, so only its content can get it refused.
  const std::string a = f.dir.write("a.png", kPng), text = f.dir.write("notes.png", "text"),
                    c = f.dir.write("c.png", kPng);
  // The body holds the path escaped as JSON, the summary holds it as it is; on Windows the two
  // differ.
  const std::string text_in_json = in_json(text);
  struct Case {
    std::vector<std::string> paths;
    std::deque<Expected<std::string>> replies;
    std::string body, summary;
  };
  const Case cases[] = {
      {{a, text, c},
       {address_reply("http://x/a.png")},
       R"({"success":false,"message":"打开文件失败:  )" + text_in_json +
           R"x(: not an image (its first bytes are none of PNG, JPEG, GIF, WebP, BMP, AVIF/HEIF, ICO or TIFF)","result":["https://x/a.png"]})x",
       "1 of 3 images uploaded; 打开文件失败:  " + text +
           ": not an image (its first bytes "
           "are none of PNG, JPEG, GIF, WebP, BMP, AVIF/HEIF, ICO or TIFF)"},
      {{a, c},
       {address_reply("http://x/a.png"), std::string(R"({"code":0,"message":"请先登录"})")},
       R"({"success":false,"message":"token过期了，请及时更新命令行中的token","result":["https://x/a.png"]})",
       "1 of 2 images uploaded; token过期了，请及时更新命令行中的token"},
      {{a},
       {Error{"Post \"https://api/x\": connection refused"}},
       R"({"success":false,"message":"Post \"https://api/x\": connection refused","result":[]})",
       "0 of 1 image uploaded; Post \"https://api/x\": connection refused"},
      {{a},
       {std::string("<html>")},
       R"({"success":false,"message":"响应错误，可能是token已过期","result":[]})",
       ""},
  };
  for (const Case& c : cases) {
    UploadJob job;
    job.paths = c.paths;
    ScriptedTransport transport(c.replies);
    std::atomic<bool> stopping{false};
    UploadAnswer answer = run_upload_job(job, f.credentials, transport, stopping);
    // A failed upload still answers 200; the failure is in the body.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    if (!c.summary.empty()) {
      EXPECT_EQ(answer.summary, c.summary);
    }
    // In the first row three paths need one reply: notes.png is refused before anything is sent
    // and c.png is never tried. A request that fails or is refused still counts, so the second row
    // expects two.
    EXPECT_EQ(transport.sent.size(), c.replies.size());
  }
}

TEST(UploadJobTest, CredentialsAreReadForEachJob) {
  Fixture f;
  const std::string image = f.dir.write("a.png", kPng);
  std::atomic<bool> stopping{false};
  std::string missing_token = "@";  // appended: g++ 12 at -O3 warns wrongly on "@" + path
  missing_token += f.dir.path("gone-sessdata");
  // Only the token file is missing; the csrf file is there, so the message has to be about the
  // token.
  CredentialSource missing{missing_token, f.credentials.csrf};
  const std::string missing_in_json = in_json(f.dir.path("gone-sessdata"));
  UploadJob job;
  job.paths = {image};
  ScriptedTransport transport({});
  UploadAnswer answer = run_upload_job(job, missing, transport, stopping);
  EXPECT_EQ(answer.body,
            R"({"success":false,"message":"读取token文件失败:  open )" + missing_in_json + ": " +
                testing::missing_file_reason() +
                R"x( (run \"bfs-upload login\" to sign in and write the files)","result":[]})x");
  EXPECT_TRUE(transport.sent.empty());

  // A new login: the next job takes the new session.
  testing::set_mode(f.dir.write("sessdata", "fresh\n"), 0600);
  UploadJob again;
  again.paths = {image};
  ScriptedTransport second({address_reply("http://x/a.png")});
  run_upload_job(again, f.credentials, second, stopping);
  EXPECT_EQ(second.tokens, std::vector<std::string>{"fresh"});
}

// Stopping lets the image in flight finish; the rest are not tried, and the answer says so.
TEST(UploadJobTest, StoppingEndsItAfterTheImageInFlight) {
  Fixture f;
  UploadJob job;
  job.paths = {f.dir.write("a.png", kPng), f.dir.write("b.png", kPng)};
  // Set before the job starts, yet one image goes out: the flag must not be consulted before the
  // first image, or nothing would be sent.
  std::atomic<bool> stopping{true};
  ScriptedTransport transport({address_reply("http://x/a.png")});
  UploadAnswer answer = run_upload_job(job, f.credentials, transport, stopping);
  EXPECT_EQ(
      answer.body,
      R"({"success":false,"message":"the server was stopped before the rest of the images were uploaded","result":["https://x/a.png"]})");
  EXPECT_EQ(transport.sent.size(), 1u);
}

TEST(UploadJobTest, FormPartsUnderTheirNames) {
  Fixture f;
  UploadJob job;
  // These bytes are no image, yet the upload succeeds: the check of first bytes that paths go
  // through is not applied to form parts.
  Expected<InputFile> part = InputFile::open(f.dir.write("spool", "any bytes"));
  ASSERT_TRUE(part);
  job.parts.push_back(
      ImageSource::opened_file(std::make_unique<InputFile>(std::move(*part)), "1702890000123.png"));
  ScriptedTransport transport({address_reply("http://x/1702890000123.png")});
  std::atomic<bool> stopping{false};
  UploadAnswer answer = run_upload_job(job, f.credentials, transport, stopping);
  EXPECT_EQ(answer.body, R"({"success":true,"result":["https://x/1702890000123.png"]})");
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_NE(transport.sent[0].find("filename=\"1702890000123.png\"\r\n"), std::string::npos);
}

}  // namespace
}  // namespace bfs
