/*
 * Drives upload_images with scripted replies and a report that records each outcome. The loop
 * hands each image's outcome to the report, whose answer decides whether a refusal ends the
 * upload; a request that fails, a reply that can't be decoded or a file that can't be read ends it
 * regardless. The tests count outcomes and requests to show where it stopped.
 */
#include "upload/upload_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "scripted_transport.h"
#include "temp_dir.h"

namespace bfs {
namespace {

using testing::address_reply;
using testing::ScriptedTransport;

using Kind = ImageOutcome::Kind;

// Collects the outcomes; goes on after a refusal only when told to.
class CollectingReport final : public OutcomeReport {
 public:
  explicit CollectingReport(bool go_on_after_refusal) : go_on_(go_on_after_refusal) {}
  bool take(const ImageOutcome& outcome) override {
    // Recorded before the decision, so the outcome that ends the upload is kept too.
    outcomes.push_back(outcome);
    return outcome.kind == Kind::kUploaded || go_on_;
  }
  std::vector<ImageOutcome> outcomes;

 private:
  bool go_on_;
};

const std::string kRefusal = R"({"code":0,"message":"请先登录","data":null})";

std::vector<ImageSource> three_images(const testing::TempDir& dir) {
  std::vector<ImageSource> images;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    // The content is just the name, not an image: local_file sources are sent without the check
    // that requested_file makes.
    images.push_back(ImageSource::local_file(dir.write(name, name)));
  }
  return images;
}

TEST(UploadLoopTest, TheReportDecidesWhetherARefusalEndsTheUpload) {
  testing::TempDir dir;
  for (bool go_on : {true, false}) {
    SCOPED_TRACE(go_on);
    std::vector<ImageSource> images = three_images(dir);
    ScriptedTransport transport(
        {address_reply("http://x/a"), kRefusal, address_reply("http://x/c")});
    CollectingReport report(go_on);
    upload_images(images, {"sess", "tok"}, transport, no_progress(), report);
    // The second reply is a refusal. Going on gives three outcomes; otherwise the loop stops at
    // two and c.png is never sent.
    ASSERT_EQ(report.outcomes.size(), go_on ? 3u : 2u);
    EXPECT_EQ(report.outcomes[0].kind, Kind::kUploaded);
    EXPECT_EQ(report.outcomes[0].line, "https://x/a");
    EXPECT_EQ(report.outcomes[1].kind, Kind::kRejected);
    EXPECT_EQ(report.outcomes[1].line, "token过期了，请及时更新命令行中的token");
    EXPECT_EQ(transport.sent.size(), report.outcomes.size());
    EXPECT_EQ(transport.tokens[0], "sess");
  }
}

TEST(UploadLoopTest, AFailureEndsTheUploadWhateverTheReportSays) {
  testing::TempDir dir;
  auto check = [](std::vector<ImageSource> images, std::deque<Expected<std::string>> replies,
                  Kind kind) {
    ScriptedTransport transport(std::move(replies));
    // This report asks to go on whatever it is given, so the stop has to come from the kind of
    // outcome.
    CollectingReport report(true);
    upload_images(images, {"s", "t"}, transport, no_progress(), report);
    // A failed ASSERT leaves only this lambda, so the later calls still run.
    ASSERT_EQ(report.outcomes.size(), 1u);
    EXPECT_EQ(report.outcomes[0].kind, kind);
    EXPECT_TRUE(report.outcomes[0].ends_upload());
    EXPECT_FALSE(report.outcomes[0].line.empty());
  };
  check(three_images(dir), {Error{"Post \"https://x\": refused"}}, Kind::kNotSent);
  check(three_images(dir), {std::string("<html>")}, Kind::kUndecodable);
  std::vector<ImageSource> missing_first;
  missing_first.push_back(ImageSource::local_file(dir.path("missing.png")));
  missing_first.push_back(ImageSource::local_file(dir.write("b.png", "b")));
  // No replies: the missing file ends the upload before b.png is tried.
  check(std::move(missing_first), {}, Kind::kUnreadable);
}

// The same loop takes a file that is open already under the name it is given, and a path
// that a request names under the server's rule.
TEST(UploadLoopTest, ImagesFromEverySource) {
  testing::TempDir dir;
  Expected<InputFile> spooled = InputFile::open(dir.write("spool-81f3", "GIF89a"));
  ASSERT_TRUE(spooled);
  std::vector<ImageSource> images;
  images.push_back(ImageSource::opened_file(std::make_unique<InputFile>(std::move(*spooled)),
                                            "1702890000123.gif"));
  images.push_back(ImageSource::requested_file(dir.write("notes.txt", "hello")));
  // One reply for two images: notes.txt is refused on its content and never reaches the transport.
  ScriptedTransport transport({address_reply("http://x/1")});
  CollectingReport report(true);
  upload_images(images, {"s", "t"}, transport, no_progress(), report);
  ASSERT_EQ(report.outcomes.size(), 2u);
  EXPECT_EQ(report.outcomes[0].kind, Kind::kUploaded);
  ASSERT_EQ(transport.sent.size(), 1u);
  // The part carries the name given to opened_file, not the spool file's own.
  EXPECT_NE(transport.sent[0].find("filename=\"1702890000123.gif\""), std::string::npos);
  EXPECT_EQ(report.outcomes[1].kind, Kind::kUnreadable);
  EXPECT_NE(report.outcomes[1].line.find("notes.txt: not an image"), std::string::npos);
}

}  // namespace
}  // namespace bfs
