/*
 * Runs a queue between the threads that submit jobs and the one thread that uploads. A job is
 * queued under the mutex, taken out by the worker, run with the mutex released, and answered
 * through its callback. Stopping ends the loop, after which the same thread answers whatever is
 * left in the queue.
 */
#include "serve/upload_worker.h"

#include <utility>

#include "serve/json_reply.h"

namespace bfs {

// `thread_` is the last member declared, so all that serve_jobs() uses is constructed before the
// thread starts.
UploadWorker::UploadWorker(std::unique_ptr<Transport> transport, CredentialSource credentials,
                           std::size_t waiting_limit)
    : transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      waiting_limit_(waiting_limit),
      thread_([this] { serve_jobs(); }) {}

UploadWorker::~UploadWorker() { stop(); }

UploadWorker::Admission UploadWorker::submit(std::shared_ptr<UploadJob> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return Admission::kStopping;
    if (waiting_.size() >= waiting_limit_) return Admission::kFull;
    waiting_.push_back(std::move(job));
  }
  wake_.notify_one();
  return Admission::kQueued;
}

// Must not run on the worker's own thread, in `on_answered` for instance, because it joins that
// thread.
void UploadWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_uploading_ = true;
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void UploadWorker::answer(UploadJob& job, UploadAnswer answer) {
  // The request's handing over is complete before its answer goes (upload_job.h).
  std::lock_guard lock(job.mutex);
  job.answer = std::move(answer);
  if (job.on_answered) job.on_answered();
}

void UploadWorker::serve_jobs() {
  for (;;) {
    std::shared_ptr<UploadJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      // Tested before the queue, so a job still waiting at the stop is never started.
      if (stopping_) break;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    UploadAnswer answered;
    try {
      answered = run_upload_job(*job, credentials_, *transport_, stop_uploading_);
    } catch (const std::bad_alloc&) {
      answered.body = failure_reply("out of memory");
      answered.summary = "out of memory";
    }
    answer(*job, std::move(answered));
  }
  // Those still waiting get their answer now: the server is going.
  std::deque<std::shared_ptr<UploadJob>> left;
  {
    std::lock_guard lock(mutex_);
    // submit() refuses jobs once `stopping_` is set, so none can arrive after this swap and stay
    // unanswered.
    left.swap(waiting_);
  }
  for (const std::shared_ptr<UploadJob>& job : left) {
    UploadAnswer stopping;
    stopping.status = 503;
    stopping.body = failure_reply("the server is stopping");
    stopping.summary = "not uploaded: the server is stopping";
    answer(*job, std::move(stopping));
  }
}

}  // namespace bfs
