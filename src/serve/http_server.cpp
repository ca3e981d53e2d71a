#include "serve/http_server.h"

#include <microhttpd.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "form/base_name.h"
#include "form/body_builder.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/spool_file.h"
#include "serve/json_reply.h"
#include "serve/request_log.h"
#include "serve/upload_request.h"
#include "text/ascii.h"
#include "text/printable.h"

namespace bfs {
namespace {

// Connections at once: an editor makes one or two.
constexpr unsigned kConnectionLimit = 64;
// Each connection's memory, which bounds its request head (the request line and headers).
constexpr std::size_t kConnectionMemory = 64 * 1024;
// A connection on which nothing comes for this long is closed.
constexpr unsigned kIdleSeconds = 30;
// The most time a request's body may take to come in, however it trickles.
constexpr std::chrono::minutes kReadLimit{10};
// A JSON body names paths; a form carries the images themselves.
constexpr std::uint64_t kJsonBodyLimit = std::uint64_t{4} << 20;
constexpr std::uint64_t kFormBodyLimit = std::uint64_t{4} << 30;
// What is still read, and thrown away, of a body that was refused midway, so that its refusal
// can be answered; past this the connection is closed instead.
constexpr std::uint64_t kDiscardLimit = std::uint64_t{64} << 20;
// The form reader's own buffer, which bounds a part's header lines.
constexpr std::size_t kFormBuffer = 16 * 1024;

using Clock = std::chrono::steady_clock;

struct PostProcessorCloser {
  void operator()(MHD_PostProcessor* processor) const { MHD_destroy_post_processor(processor); }
};

std::optional<std::string_view> header(MHD_Connection* connection, MHD_ValueKind kind,
                                       const char* name) {
  const char* value = MHD_lookup_connection_value(connection, kind, name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The file name a form part is uploaded under: the base name of what the client sent, with no
// control character (it goes into the form sent to the service).
std::string part_file_name(std::string_view sent) {
  std::string name = windows_base_name(sent);
  if (name == "." || name == "\\" || name == "..") name = "image";
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return name;
}

// One request, from its head to its answer.
struct Exchange {
  HttpServer* server;
  Clock::time_point start = Clock::now();
  std::string method;
  std::string path;
  std::optional<std::string> allow_origin;
  bool answered = false;

  // The body.
  bool is_form = false;  // multipart/form-data, read by `form`; else JSON
  std::unique_ptr<MHD_PostProcessor, PostProcessorCloser> form;
  std::string json;
  std::optional<std::pair<int, std::string>> refusal;  // the body's, found while reading it
  std::uint64_t discarded = 0;

  // The form's file parts, one after another in one private temporary file.
  std::shared_ptr<SpoolFile> spool;
  struct Part {
    std::string field, sent_name, name;
    std::uint64_t offset = 0;
  };
  std::optional<Part> part;  // the one being read
  std::vector<ImageSource> parts;

  std::shared_ptr<UploadJob> job;

  void refuse_body(int status, std::string message) {
    if (!refusal) refusal.emplace(status, std::move(message));
  }

  void finish_part() {
    if (!part) return;
    const std::uint64_t length = spool->size() - part->offset;
    parts.push_back(ImageSource::opened_file(
        std::make_unique<SpooledPart>(spool, part->offset, length, part->name), part->name));
    part.reset();
  }

  // A piece of the form: a file part's bytes are spooled, anything else is passed over.
  bool take_form_data(const char* field, const char* sent_name, const char* data,
                      std::uint64_t offset, std::size_t size) {
    if (refusal) return false;
    if (sent_name == nullptr) {  // a plain field
      finish_part();
      return true;
    }
    const std::string_view field_name = field != nullptr ? field : "";
    if (!part || (offset == 0 && (spool->size() > part->offset || part->field != field_name ||
                                  part->sent_name != sent_name))) {
      finish_part();
      if (parts.size() == kImagesPerRequest) {
        refuse_body(413, "the form holds more than " + std::to_string(kImagesPerRequest) +
                             " files, the most one request may upload");
        return false;
      }
      if (!spool) {
        Expected<std::shared_ptr<SpoolFile>> made = SpoolFile::create();
        if (!made) {
          refuse_body(500, made.error());
          return false;
        }
        spool = std::move(*made);
      }
      part = Part{std::string(field_name), sent_name, part_file_name(sent_name), spool->size()};
    }
    if (size == 0) return true;
    if (spool->size() - part->offset + size > kImageLimit) {
      refuse_body(413, "the form's file " + printable_text(part->name) + " is larger than " +
                           size_text(kImageLimit) + ", the limit for one image");
      return false;
    }
    if (spool->size() + size > kFormBodyLimit) {
      refuse_body(413, "the form's files are larger than " + size_text(kFormBodyLimit) +
                           " together, the most one request may carry");
      return false;
    }
    if (Status written = spool->append({data, size}); !written) {
      refuse_body(500, written.error());
      return false;
    }
    return true;
  }
};

}  // namespace

struct HttpServer::Callbacks {
  static MHD_Result on_form_data(void* cls, MHD_ValueKind /*kind*/, const char* field,
                                 const char* file_name, const char* /*content_type*/,
                                 const char* /*transfer_encoding*/, const char* data,
                                 std::uint64_t offset, std::size_t size) {
    return static_cast<Exchange*>(cls)->take_form_data(field, file_name, data, offset, size)
               ? MHD_YES
               : MHD_NO;
  }

  // Answers the request now, with JSON, and logs it. MHD_NO when the library takes no answer
  // at this point of the request.
  static MHD_Result answer(MHD_Connection* connection, Exchange& exchange, int status,
                           const std::string& body, const std::string& summary) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "application/json; charset=utf-8");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (exchange.allow_origin) {
      MHD_add_response_header(response, "Access-Control-Allow-Origin",
                              exchange.allow_origin->c_str());
      MHD_add_response_header(response, "Vary", "Origin");
    }
    if (status == 405) MHD_add_response_header(response, "Allow", "POST");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    if (queued == MHD_YES) {
      exchange.answered = true;
      log(exchange, status, summary);
    }
    return queued;
  }

  static MHD_Result refuse(MHD_Connection* connection, Exchange& exchange, int status,
                           const std::string& message) {
    return answer(connection, exchange, status, failure_reply(message), message);
  }

  // 204 to an allowed origin's preflight: POST with these headers may follow.
  static MHD_Result answer_preflight(MHD_Connection* connection, Exchange& exchange) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Access-Control-Allow-Origin",
                            exchange.allow_origin->c_str());
    MHD_add_response_header(response, "Access-Control-Allow-Methods", "POST");
    MHD_add_response_header(response, "Access-Control-Allow-Headers",
                            "Content-Type, Authorization, X-PicGo-Secret");
    MHD_add_response_header(response, "Access-Control-Max-Age", "600");
    MHD_add_response_header(response, "Vary", "Origin");
    const MHD_Result queued = MHD_queue_response(connection, 204, response);
    MHD_destroy_response(response);
    exchange.answered = true;
    log(exchange, 204, "preflight allowed");
    return queued;
  }

  static void log(const Exchange& exchange, int status, const std::string& summary) {
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange.start);
    exchange.server->log_.write(request_log_line(
        local_timestamp(), {exchange.method, exchange.path, status, summary, took}));
  }

  // The first call for a request: its head alone.
  static MHD_Result begin(HttpServer& server, MHD_Connection* connection, const char* url,
                          const char* method, void** state) {
    auto exchange = std::make_unique<Exchange>();
    exchange->server = &server;
    exchange->method = method;
    exchange->path = url;
    {
      std::lock_guard lock(server.mutex_);
      ++server.open_requests_;
    }
    Exchange& ours = *exchange;
    *state = exchange.release();  // freed by on_completed

    RequestHead head;
    head.method = ours.method;
    head.path = ours.path;
    head.host = header(connection, MHD_HEADER_KIND, "Host");
    head.origin = header(connection, MHD_HEADER_KIND, "Origin");
    head.authorization = header(connection, MHD_HEADER_KIND, "Authorization");
    head.picgo_secret = header(connection, MHD_HEADER_KIND, "X-PicGo-Secret");
    head.key_parameter = header(connection, MHD_GET_ARGUMENT_KIND, "key");
    head.secret_parameter = header(connection, MHD_GET_ARGUMENT_KIND, "secret");
    GateVerdict verdict = check_request(head, server.policy_);
    ours.allow_origin = verdict.allow_origin;
    if (!verdict.route) return refuse(connection, ours, verdict.status, verdict.message);
    switch (*verdict.route) {
      case Route::kPreflight:
        return answer_preflight(connection, ours);
      case Route::kHeartbeat:
        return answer(connection, ours, 200, heartbeat_reply(), "alive");
      case Route::kUpload:
        break;
    }

    const std::string content_type =
        lower_ascii(header(connection, MHD_HEADER_KIND, "Content-Type").value_or(""));
    const bool form = content_type.starts_with("multipart/form-data");
    const std::uint64_t limit = form ? kFormBodyLimit : kJsonBodyLimit;
    if (std::optional<std::string_view> length =
            header(connection, MHD_HEADER_KIND, "Content-Length")) {
      // libmicrohttpd has checked that it is a number; one too large for 64 bits is too large.
      std::uint64_t value = 0;
      const char* last = length->data() + length->size();
      const auto [end, error] = std::from_chars(length->data(), last, value);
      if (error != std::errc() || end != last || value > limit) {
        return refuse(connection, ours, 413,
                      form ? "the form is larger than " + size_text(kFormBodyLimit) +
                                 ", the most one request may carry"
                           : "the body is larger than " + size_text(kJsonBodyLimit) +
                                 ", the most a JSON request may be");
      }
    }
    ours.is_form = form;
    if (form) {
      ours.form.reset(MHD_create_post_processor(connection, kFormBuffer, &on_form_data, &ours));
      if (!ours.form) {
        return refuse(connection, ours, 400,
                      "the form's Content-Type has no boundary that can be read");
      }
    }
    return MHD_YES;
  }

  // A piece of the body.
  static MHD_Result take_body(MHD_Connection* connection, Exchange& exchange, const char* data,
                              std::size_t size) {
    if (Clock::now() - exchange.start > kReadLimit) {
      exchange.server->log_.write(request_log_line(
          local_timestamp(),
          {exchange.method, exchange.path, 408, "closed: the body took longer than 10 minutes",
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange.start)}));
      return MHD_NO;
    }
    if (exchange.refusal) {
      exchange.discarded += size;
      if (exchange.discarded <= kDiscardLimit) return MHD_YES;
      log(exchange, exchange.refusal->first,
          exchange.refusal->second + "; the connection was closed, the rest of the body unread");
      return MHD_NO;
    }
    if (exchange.is_form) {
      if (MHD_post_process(exchange.form.get(), data, size) != MHD_YES) {
        exchange.refuse_body(400, "the form is not multipart/form-data as it should be");
      }
    } else if (exchange.json.size() + size > kJsonBodyLimit) {
      exchange.refuse_body(413, "the body is larger than " + size_text(kJsonBodyLimit) +
                                    ", the most a JSON request may be");
    } else {
      exchange.json.append(data, size);
    }
    // Answered at once where the library takes an answer before the body's end (else when the
    // rest of the body has been read and thrown away, or the connection is closed).
    if (exchange.refusal) {
      refuse(connection, exchange, exchange.refusal->first, exchange.refusal->second);
    }
    return MHD_YES;
  }

  // The whole body is in: the job for the worker, or the body's refusal.
  static MHD_Result hand_over(MHD_Connection* connection, Exchange& exchange) {
    if (exchange.is_form && !exchange.refusal) {
      exchange.finish_part();
      const bool complete = MHD_destroy_post_processor(exchange.form.release()) == MHD_YES;
      if (!complete) exchange.refuse_body(400, "the form ends before its last boundary");
      if (exchange.parts.empty()) exchange.refuse_body(400, "the form holds no file");
    }
    if (exchange.refusal) {
      return refuse(connection, exchange, exchange.refusal->first, exchange.refusal->second);
    }
    auto job = std::make_shared<UploadJob>();
    if (exchange.is_form) {
      job->parts = std::move(exchange.parts);
    } else {
      Expected<UploadRequest> request = read_upload_request(exchange.json, kWindows);
      exchange.json = std::string();
      if (!request) return refuse(connection, exchange, 400, request.error());
      job->clipboard = request->clipboard;
      job->paths = std::move(request->paths);
    }
    HttpServer& server = *exchange.server;
    job->on_answered = [connection] { MHD_resume_connection(connection); };
    std::lock_guard lock(job->mutex);  // the answer waits until the connection is suspended
    switch (server.worker_.submit(job)) {
      case UploadWorker::Admission::kQueued:
        break;
      case UploadWorker::Admission::kFull:
        return refuse(connection, exchange, 503,
                      "the server is busy: too many requests wait already; try again later");
      case UploadWorker::Admission::kStopping:
        return refuse(connection, exchange, 503, "the server is stopping");
    }
    exchange.job = std::move(job);
    MHD_suspend_connection(connection);
    return MHD_YES;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char* /*version*/, const char* upload_data,
                               std::size_t* upload_data_size, void** state) {
    HttpServer& server = *static_cast<HttpServer*>(cls);
    try {
      if (*state == nullptr) return begin(server, connection, url, method, state);
      Exchange& exchange = *static_cast<Exchange*>(*state);
      if (exchange.answered) {  // the rest of a refused request's body
        *upload_data_size = 0;
        return MHD_YES;
      }
      if (*upload_data_size != 0) {
        const MHD_Result taken = take_body(connection, exchange, upload_data, *upload_data_size);
        *upload_data_size = 0;
        return taken;
      }
      if (!exchange.job) return hand_over(connection, exchange);
      // Resumed: the worker's answer.
      std::optional<UploadAnswer> answered;
      {
        std::lock_guard lock(exchange.job->mutex);
        answered = std::move(exchange.job->answer);
      }
      if (!answered) return MHD_NO;
      return answer(connection, exchange, answered->status, answered->body, answered->summary);
    } catch (const std::exception&) {  // no memory for a string, most likely: close it
      return MHD_NO;
    }
  }

  static void on_completed(void* cls, MHD_Connection* /*connection*/, void** state,
                           MHD_RequestTerminationCode /*code*/) {
    HttpServer& server = *static_cast<HttpServer*>(cls);
    if (*state == nullptr) return;
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
    std::lock_guard lock(server.mutex_);
    if (--server.open_requests_ == 0) server.all_done_.notify_all();
  }
};

Expected<std::unique_ptr<HttpServer>> HttpServer::start(std::intptr_t listen_socket, bool ipv6,
                                                        GatePolicy policy, UploadWorker& worker,
                                                        ServerLog& log) {
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(policy), worker, log));
  // No MHD_USE_ERROR_LOG: the log holds one line per request, the server's own.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
  if (ipv6) flags |= MHD_USE_IPv6;
  // clang-format off
  server->daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::on_request, server.get(),
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listen_socket),
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::on_completed, server.get(),
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  // clang-format on
  if (server->daemon_ == nullptr) return Error{"the HTTP server (libmicrohttpd) did not start"};
  return server;
}

void HttpServer::stop(std::chrono::milliseconds grace) {
  if (daemon_ == nullptr) return;
  const MHD_socket listening = MHD_quiesce_daemon(daemon_);
  {
    std::unique_lock lock(mutex_);
    all_done_.wait_for(lock, grace, [&] { return open_requests_ == 0; });
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  if (listening != MHD_INVALID_SOCKET) {
#ifdef _WIN32
    closesocket(listening);
#else
    close(listening);
#endif
  }
}

HttpServer::~HttpServer() { stop(std::chrono::milliseconds(0)); }

}  // namespace bfs
