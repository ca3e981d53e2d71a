/*
 * Finds out whether an image server listens on a port by sending one empty POST on a short-lived
 * libcurl handle and judging the reply's body. A failure at any step gives false, just as a wrong
 * answer does, and the HTTP status is not looked at.
 */
#include "request/heartbeat_probe.h"

#include <curl/curl.h>

#include "request/curl_global.h"
#include "request/curl_handles.h"
#include "request/curl_options.h"
#include "serve/json_reply.h"

namespace bfs {
namespace {

constexpr std::size_t kReplyLimit = 4096;

// libcurl may deliver the reply in several pieces, so each is appended.
std::size_t keep_reply(char* data, std::size_t size, std::size_t count, void* reply) {
  auto& kept = *static_cast<std::string*>(reply);
  const std::size_t length = size * count;
  // Returning less than was delivered makes libcurl abort the transfer: with 4000 bytes kept, a
  // piece of 97 fails the probe.
  if (kept.size() + length > kReplyLimit) return 0;  // no heartbeat is that long
  kept.append(data, length);
  return length;
}

}  // namespace

bool image_server_answers(const std::string& host, std::uint16_t port) {
  if (!curl_global_status()) return false;
  CurlEasy handle(curl_easy_init());
  if (!handle) return false;
  const std::string url = "http://" +
                          (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
                          std::to_string(port) + "/heartbeat";
  std::string reply;
  // The empty POSTFIELDS gives a body of length zero; without it libcurl would ask its read
  // callback for one, by default from standard input.
  Status set = CurlOptions(handle.get())
                   .set<CURLOPT_URL>(url.c_str(), "CURLOPT_URL")
                   .set<CURLOPT_PROTOCOLS_STR>("http", "CURLOPT_PROTOCOLS_STR")
                   .set<CURLOPT_NOPROXY>("*", "CURLOPT_NOPROXY")
                   .set<CURLOPT_POST>(1L, "CURLOPT_POST")
                   .set<CURLOPT_POSTFIELDS>("", "CURLOPT_POSTFIELDS")
                   .set<CURLOPT_TIMEOUT_MS>(1000L, "CURLOPT_TIMEOUT_MS")
                   .set<CURLOPT_NOSIGNAL>(1L, "CURLOPT_NOSIGNAL")
                   .set<CURLOPT_WRITEFUNCTION>(&keep_reply, "CURLOPT_WRITEFUNCTION")
                   .set<CURLOPT_WRITEDATA>(static_cast<void*>(&reply), "CURLOPT_WRITEDATA")
                   .status();
  if (!set || curl_easy_perform(handle.get()) != CURLE_OK) return false;
  return is_heartbeat_reply(reply);
}

}  // namespace bfs
