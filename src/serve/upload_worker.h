// The one thread that uploads for the server: requests are served one at a time, in the order
// they arrive, over one transport made at start, so its connections stay open from one request
// to the next. A few more requests may wait their turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "request/transport.h"
#include "serve/upload_job.h"

namespace bfs {

class UploadWorker {
 public:
  UploadWorker(std::unique_ptr<Transport> transport, CredentialSource credentials,
               std::size_t waiting_limit);
  ~UploadWorker();  // stop()
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  enum class Admission {
    kQueued,    // the job's answer comes later, on the worker's thread
    kFull,      // `waiting_limit` jobs wait already
    kStopping,  // the server is stopping
  };

  // Hands a job over. Only a queued job gets an answer from the worker.
  Admission submit(std::shared_ptr<UploadJob> job);

  // Finishes the image in flight, answers its job, answers each waiting job with 503, and ends
  // the thread. Idempotent.
  void stop();

 private:
  void serve_jobs();
  static void answer(UploadJob& job, UploadAnswer answer);

  std::unique_ptr<Transport> transport_;
  const CredentialSource credentials_;
  const std::size_t waiting_limit_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<UploadJob>> waiting_;
  bool stopping_ = false;                    // under mutex_
  std::atomic<bool> stop_uploading_{false};  // read by the upload in flight
  std::thread thread_;
};

}  // namespace bfs
