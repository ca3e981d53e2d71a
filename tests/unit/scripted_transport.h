// A transport that answers each upload with the next scripted reply and keeps what was sent.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request/transport.h"

namespace bfs::testing {

class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::deque<Expected<std::string>> replies)
      : replies_(std::move(replies)) {}
  Expected<std::string> send(RequestBody body, const std::string& token) override {
    sent.push_back(std::string(body.content));
    tokens.push_back(token);
    if (replies_.empty()) return Error{"no reply scripted"};
    Expected<std::string> reply = replies_.front();
    replies_.pop_front();
    return reply;
  }
  std::vector<std::string> sent, tokens;

 private:
  std::deque<Expected<std::string>> replies_;
};

// The service's reply for an uploaded image at `address`.
inline std::string address_reply(std::string_view address) {
  return R"({"code":0,"message":"0","data":{"image_url":")" + std::string(address) + "\"}}";
}

}  // namespace bfs::testing
