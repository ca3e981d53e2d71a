// One upload request once its body is in: the images it asks for, answered by one run of the
// upload loop (upload/upload_loop.h) with the credentials as their files hold them now.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "request/transport.h"
#include "upload/image_source.h"

namespace bfs {

// Where the session comes from: token= and csrf= values, "@PATH" for a file (read again for
// every request, so that a new login counts at once).
struct CredentialSource {
  std::string token;
  std::string csrf;
};

// The reply to one request.
struct UploadAnswer {
  int status = 200;
  std::string body;     // JSON (serve/json_reply.h)
  std::string summary;  // for the log (serve/request_log.h)
};

struct UploadJob {
  // What the request asks for: the clipboard's image, paths that it names, or the file parts
  // of its form, spooled to temporary files.
  bool clipboard = false;
  std::vector<std::string> paths;
  std::vector<ImageSource> parts;

  // Set by the worker once the answer is ready, then `on_answered` is called on its thread.
  std::optional<UploadAnswer> answer;
  std::function<void()> on_answered;
  std::mutex mutex;  // taken while the request is handed over, so the answer waits for it
};

// Uploads what the job asks for, in order, and answers it: 200 {"success":true,"result":[...]}
// with one address per image, else 200 {"success":false,"message":"<the command line's line
// for the image that failed>","result":[the addresses before it]}. The images after a failed
// or refused one are not tried; nor those after `stopping` is set (the image in flight is
// finished first). Credentials that cannot be read fail the request with their line and a
// word on `bfs-upload login`.
UploadAnswer run_upload_job(UploadJob& job, const CredentialSource& credentials,
                            Transport& transport, const std::atomic<bool>& stopping);

}  // namespace bfs
