#include "upload/upload_loop.h"

#include <utility>

#include "reply/outcome.h"

namespace bfs {
namespace {

using Kind = ImageOutcome::Kind;

// Sends the body while `progress` shows it. The progress is over when this returns, however it
// returns (an exception included), so the caller's next line starts on a clean terminal line.
Expected<std::string> send_with_progress(Transport& transport, RequestBody body,
                                         const std::string& session_token, Progress& progress,
                                         std::string_view image_name) {
  struct EndOnExit {
    Progress& progress;
    ~EndOnExit() { progress.end(); }
  } end_on_exit{progress};
  progress.begin(image_name, body.content.size());
  return transport.send(body, session_token);
}

// Uploads one image. `spare` carries a small body buffer from one image to the next.
ImageOutcome upload_image(ImageSource& image, const Credentials& credentials, Transport& transport,
                          Progress& progress, PageBuffer& spare) {
  BodyResult built = image.build_body(credentials.csrf_token, std::move(spare));
  switch (built.failure) {
    case BodyResult::Failure::kNone:
      break;
    case BodyResult::Failure::kNoRandomness:
      return {Kind::kNoRandomness, "", ""};
    case BodyResult::Failure::kUnreadable:
      return {Kind::kUnreadable, std::move(built.message), ""};
  }

  const std::string content_type = built.body->content_type();
  Expected<std::string> reply =
      send_with_progress(transport, {built.body->content(), content_type},
                         credentials.session_token, progress, image.form_name());
  spare = recycle(std::move(*built.body));  // a large form is dropped before decoding
  built.body.reset();
  if (!reply) return {Kind::kNotSent, reply.error(), ""};

  ReplyReport report = interpret_reply(*reply);
  switch (report.outcome) {
    case ReplyOutcome::kUploaded:
      return {Kind::kUploaded, std::move(report.line), ""};
    case ReplyOutcome::kRejected:
      return {Kind::kRejected, std::move(report.line), ""};
    case ReplyOutcome::kUndecodable:
      break;
  }
  return {Kind::kUndecodable, std::move(report.line), std::move(report.fatal_message)};
}

}  // namespace

void upload_images(std::span<ImageSource> images, const Credentials& credentials,
                   Transport& transport, Progress& progress, OutcomeReport& report) {
  PageBuffer spare;
  for (ImageSource& image : images) {
    ImageOutcome outcome = upload_image(image, credentials, transport, progress, spare);
    const bool go_on = report.take(outcome);
    if (outcome.ends_upload() || !go_on) return;
  }
}

}  // namespace bfs
