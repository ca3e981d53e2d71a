// The server's HTTP side, over libmicrohttpd with its own thread: each request's head goes
// through the gate (request_gate.h) before any of its body is read; a body is read within
// bounds (JSON in memory, a form's files streamed to private temporary files) and within a time
// limit; an upload is handed to the worker while its connection waits, suspended, for the
// answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "expected.h"
#include "serve/request_gate.h"
#include "serve/server_log.h"
#include "serve/upload_worker.h"

struct MHD_Daemon;

namespace bfs {

class HttpServer {
 public:
  // Takes over `listen_socket` (listen_socket.h), closed when the server stops.
  static Expected<std::unique_ptr<HttpServer>> start(std::intptr_t listen_socket, bool ipv6,
                                                     GatePolicy policy, UploadWorker& worker,
                                                     ServerLog& log);
  ~HttpServer();  // stop() with no grace
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Takes no new connection, lets the requests under way finish for up to `grace` (the worker
  // has answered its jobs: none waits for it), and then closes every connection.
  void stop(std::chrono::milliseconds grace);

  // What the callbacks of libmicrohttpd reach (http_server.cpp).
  struct Callbacks;

 private:
  HttpServer(GatePolicy policy, UploadWorker& worker, ServerLog& log)
      : policy_(std::move(policy)), worker_(worker), log_(log) {}

  const GatePolicy policy_;
  UploadWorker& worker_;
  ServerLog& log_;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t open_requests_ = 0;  // under mutex_
};

}  // namespace bfs
