#include "serve/serve_command.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "credentials/credential_file.h"
#include "exit_status.h"
#include "login/credential_folder.h"
#include "platform/environment.h"
#include "platform/listen_socket.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "request/heartbeat_probe.h"
#include "serve/http_server.h"
#include "serve/ip_address.h"
#include "serve/server_log.h"
#include "serve/upload_worker.h"
#include "text/printable.h"

namespace bfs {
namespace {

// Requests that may wait while one is uploaded; more get 503.
constexpr std::size_t kWaitingLimit = 8;
// How long requests under way may take to be answered once the server stops.
constexpr std::chrono::seconds kStopGrace{3};

constexpr int kStopped = 0;
constexpr int kCannotStart = 1;
constexpr int kBadOptions = 2;

// The secret from --secret-file (its first line, as a credential file gives it) or else from
// BFS_UPLOAD_SECRET; nothing when neither is set.
Expected<std::optional<std::string>> read_secret(const ServeOptions& options, Console& console) {
  if (options.secret_file) {
    std::string value = "@" + *options.secret_file;
    if (Status taken = take_credential_from_file(value, "secret", console); !taken) {
      return Error{taken.error()};
    }
    return std::optional<std::string>(std::move(value));
  }
  std::string value = environment_variable("BFS_UPLOAD_SECRET");
  if (value.empty()) return std::optional<std::string>();
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error{"serve: BFS_UPLOAD_SECRET holds a control character, which no request can send"};
    }
  }
  return std::optional<std::string>(std::move(value));
}

// token= and csrf= as given, or the login folder's files.
Expected<CredentialSource> credential_source(const ServeOptions& options) {
  if (options.token && options.csrf) return CredentialSource{*options.token, *options.csrf};
  Expected<std::string> folder = credential_folder();
  if (!folder) return Error{"serve: " + folder.error()};
  CredentialReferences references = credential_references(*folder);
  return CredentialSource{std::move(references.token), std::move(references.csrf)};
}

std::string address_text(const std::string& host, std::uint16_t port) {
  return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
         std::to_string(port);
}

int cannot_listen(Console& console, const ServeOptions& options, bool in_use,
                  const std::string& reason) {
  const std::string where = printable_text(address_text(options.host, options.port));
  if (!in_use) {
    console.error_line({"serve: cannot listen on " + where + ": " + reason});
  } else if (image_server_answers(options.host, options.port)) {
    console.error_line({"serve: " + where +
                        " is taken by another image server (PicGo, PicList or bfs-upload serve "
                        "answers there): stop it, or start this one with another --port"});
  } else {
    console.error_line({"serve: " + where +
                        " is taken by another program: stop it, or start this one with another "
                        "--port"});
  }
  return kCannotStart;
}

}  // namespace

int run_serve(const ServeOptions& options, Console& console,
              const TransportFactory& make_transport) {
  // Before any thread is started, so that none of them takes the signals.
  StopSignal stop_signal;

  std::optional<IpAddress> address = parse_ip_address(options.host);
  if (!address) {
    console.error_line({"serve: --host " + printable_text(options.host) +
                        " is not an IP address (such as 127.0.0.1 or ::1)"});
    return kBadOptions;
  }
  Expected<std::optional<std::string>> secret = read_secret(options, console);
  if (!secret) {
    console.error_line({secret.error()});
    return kBadOptions;
  }
  if (!is_loopback(*address) && !*secret) {
    console.error_line({"serve: " + printable_text(options.host) +
                        " is not a loopback address: anyone who can reach it could upload as "
                        "you, so a secret is needed (--secret-file FILE or BFS_UPLOAD_SECRET)"});
    return kBadOptions;
  }
  Expected<CredentialSource> credentials = credential_source(options);
  if (!credentials) {
    console.error_line({credentials.error()});
    return kBadOptions;
  }
  // Read once now, so that a file others may read is warned about once; one that is missing
  // fails each upload until a login writes it.
  for (auto [value, name] :
       {std::pair{credentials->token, "token"}, std::pair{credentials->csrf, "csrf"}}) {
    if (Status taken = take_credential_from_file(value, name, console); !taken) {
      console.error_line({"serve: " + taken.error() +
                          " (each upload fails until \"bfs-upload login\" writes the files)"});
      break;
    }
  }

  Expected<std::unique_ptr<Transport>> transport = make_transport();
  if (!transport) {
    console.error_line({"serve: " + transport.error()});
    return kCannotStart;
  }
  bool in_use = false;
  Expected<ListenSocket> socket = ListenSocket::open(*address, options.port, in_use);
  if (!socket) return cannot_listen(console, options, in_use, socket.error());

  ServerLog log(console);
  UploadWorker worker(std::move(*transport), std::move(*credentials), kWaitingLimit);
  GatePolicy policy{options.port, options.host, options.allowed_origins, std::move(*secret)};
  Expected<std::unique_ptr<HttpServer>> server =
      HttpServer::start(socket->release(), address->v6, std::move(policy), worker, log);
  if (!server) {
    console.error_line({"serve: " + server.error()});
    return kCannotStart;
  }
  log.write(local_timestamp() + " serving on http://" +
            printable_text(address_text(options.host, options.port)) +
            " (POST /upload, POST /heartbeat); Ctrl-C stops it\n");

  stop_signal.wait();
  log.write(local_timestamp() + " stopping\n");
  worker.stop();  // the upload in flight is finished and answered, the waiting ones too
  (*server)->stop(kStopGrace);
  log.write(local_timestamp() + " stopped\n");
  return kStopped;
}

}  // namespace bfs
