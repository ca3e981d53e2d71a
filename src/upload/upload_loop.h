// The upload of a list of images, one after another over one transport: the same loop for the
// command line, which prints a line for each image, and for the server, which gathers them
// into a reply.
#pragma once

#include <span>
#include <string>

#include "progress/progress.h"
#include "request/transport.h"
#include "upload/image_source.h"

namespace bfs {

// What became of one image.
struct ImageOutcome {
  enum class Kind {
    kUploaded,      // `line` is the image's address
    kRejected,      // the service answered without an address; `line` says why
    kUnreadable,    // the image could not be opened, read or held; `line` says why
    kNotSent,       // no reply, or a reply that broke off; `line` says why
    kUndecodable,   // the reply is not the service's JSON: `line` says so, `fatal_message` how
    kNoRandomness,  // the random source failed, so no form could be made; no line
  };

  Kind kind;
  std::string line;           // the console line, without its line feed
  std::string fatal_message;  // kUndecodable only: the decoder's failure, printable text

  // Whether the images after this one are left untried, whoever reports it: every outcome
  // but an upload and a refusal by the service.
  bool ends_upload() const { return kind != Kind::kUploaded && kind != Kind::kRejected; }
};

// Told of each image's outcome as soon as it is known, in order.
class OutcomeReport {
 public:
  virtual ~OutcomeReport() = default;

  // Returns whether the next image is tried, when the outcome leaves that open (see
  // ImageOutcome::ends_upload).
  virtual bool take(const ImageOutcome& outcome) = 0;
};

struct Credentials {
  std::string session_token;  // SESSDATA
  std::string csrf_token;     // bili_jct
};

// Uploads the images in order until one ends the upload or `report` says to stop. `progress`
// is told about each image's send and is done with it before its outcome is reported.
void upload_images(std::span<ImageSource> images, const Credentials& credentials,
                   Transport& transport, Progress& progress, OutcomeReport& report);

}  // namespace bfs
