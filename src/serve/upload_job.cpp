/*
 * Turns one job into one answer: it reads the credentials, moves the job's images into one list,
 * runs the upload loop over it, and builds the JSON body and the log summary from what the report
 * gathered. A failure before the loop leaves early with no addresses. During the loop the report
 * both records each outcome and decides, by what it returns, whether another image is tried.
 */
#include "serve/upload_job.h"

#include <utility>

#include "console.h"
#include "credentials/credential_file.h"
#include "serve/json_reply.h"
#include "serve/request_log.h"
#include "text/printable.h"
#include "upload/clipboard_source.h"
#include "upload/upload_loop.h"

namespace bfs {
namespace {

// Nothing of a credential file goes to the console while the server runs: a warning about its
// mode was given once, at start.
class SilentConsole final : public Console {
 public:
  void write_out(std::string_view) override {}
  void write_err(std::string_view) override {}
};

// Gathers the addresses, and the line of the first image that was not uploaded.
class ReplyReport final : public OutcomeReport {
 public:
  explicit ReplyReport(const std::atomic<bool>& stopping) : stopping_(stopping) {}

  // False ends the run. An uploaded image's address is stored before `stopping_` is looked at, so
  // the image that was in flight still appears in the answer.
  bool take(const ImageOutcome& outcome) override {
    if (outcome.kind == ImageOutcome::Kind::kUploaded) {
      addresses.push_back(outcome.line);
      return !stopping_.load();
    }
    if (outcome.kind == ImageOutcome::Kind::kNoRandomness) {
      failure = "the system gave no random bytes for the upload's form";
    } else {
      // The reply carries the outcome's line alone; the fatal message goes to the log summary,
      // made printable first.
      failure = outcome.line;
      if (!outcome.fatal_message.empty()) {
        log_detail = printable_text(outcome.fatal_message);
      }
    }
    return false;
  }

  std::vector<std::string> addresses;
  std::string failure;
  std::string log_detail;

 private:
  const std::atomic<bool>& stopping_;
};

UploadAnswer failed(std::string message, std::optional<std::size_t> images, bool clipboard) {
  UploadAnswer answer;
  answer.body = failure_reply(message);
  answer.summary = upload_summary(images, clipboard, 0, message);
  return answer;
}

// Works on a copy, so `source` keeps naming its files and the next request reads them again. The
// token is taken first: when both fail, the error is the token's.
Expected<Credentials> read_credentials(const CredentialSource& source) {
  Credentials credentials{source.token, source.csrf};
  SilentConsole silent;
  for (auto [value, name] : {std::pair{&credentials.session_token, "token"},
                             std::pair{&credentials.csrf_token, "csrf"}}) {
    if (Status taken = take_credential_from_file(*value, name, silent); !taken) {
      return Error{printable_text(taken.error()) +
                   " (run \"bfs-upload login\" to sign in and write the files)"};
    }
  }
  return credentials;
}

}  // namespace

UploadAnswer run_upload_job(UploadJob& job, const CredentialSource& source, Transport& transport,
                            const std::atomic<bool>& stopping) {
  // Counted before the lists are emptied below, since the summary needs it at the end: 2 paths and
  // 1 part give 3.
  const std::size_t asked = job.clipboard ? 1 : job.paths.size() + job.parts.size();
  Expected<Credentials> credentials = read_credentials(source);
  if (!credentials) return failed(credentials.error(), asked, job.clipboard);

  std::vector<ImageSource> images;
  if (job.clipboard) {
    Expected<ImageSource> clipboard = clipboard_image_source();
    if (!clipboard) return failed(printable_text(clipboard.error()), asked, true);
    images.push_back(std::move(*clipboard));
  }
  for (std::string& path : job.paths)
    images.push_back(ImageSource::requested_file(std::move(path)));
  for (ImageSource& part : job.parts) images.push_back(std::move(part));
  // The images belong to the local list now and are released when this function returns, however
  // long the job itself is kept.
  job.paths.clear();
  job.parts.clear();

  ReplyReport report(stopping);
  upload_images(images, *credentials, transport, no_progress(), report);
  // No failure but too few addresses means that take() ended the run because of `stopping`. Set
  // during the second of 3 images, it leaves 2 < 3 and gives this message; set during the last, it
  // leaves 3 of 3 and the answer is a success.
  if (report.failure.empty() && report.addresses.size() < images.size()) {
    report.failure = "the server was stopped before the rest of the images were uploaded";
  }
  UploadAnswer answer;
  if (report.failure.empty()) {
    answer.body = success_reply(report.addresses);
  } else {
    answer.body = failure_reply(report.failure, report.addresses);
  }
  std::string detail = report.failure;
  if (!report.log_detail.empty()) detail += " (" + report.log_detail + ")";
  answer.summary = upload_summary(asked, job.clipboard, report.addresses.size(), detail);
  return answer;
}

}  // namespace bfs
