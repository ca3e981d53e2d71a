// The JSON bodies the server answers with, as the editors' image-server clients read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bfs {

// `text` as a JSON string, quotes included: '"', '\' and control characters escaped, and each
// byte at which no valid UTF-8 sequence begins written as U+FFFD.
std::string json_string(std::string_view text);

// {"success":true,"result":["https://...", ...]}: one address per image, in order.
std::string success_reply(const std::vector<std::string>& addresses);

// {"success":false,"message":"...","result":[...]}: the addresses of the images uploaded before
// the one that failed.
std::string failure_reply(std::string_view message, const std::vector<std::string>& addresses = {});

// {"success":true,"result":"alive"}
std::string heartbeat_reply();

// Whether `body` is a heartbeat's answer: a JSON object whose "success" is true and whose
// "result" is "alive", whatever else it holds.
bool is_heartbeat_reply(std::string_view body);

}  // namespace bfs
