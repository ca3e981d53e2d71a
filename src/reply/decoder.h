// Decoding an upload reply into its record.
#pragma once

#include <string_view>

#include "expected.h"
#include "reply/record.h"

namespace bfs {

// Decodes the reply bytes into record (meant to be a fresh one).
//
// The whole text is first checked to be one JSON value (see check_json_syntax); a malformed text
// fails and stores nothing. A top-level null stores nothing and succeeds; any other non-object
// fails. Keys name fields exactly, else under Unicode simple case folding ("MESSAGE", "meſſage");
// unknown keys are skipped, and a repeated key is decoded again into the same field ("data"
// member by member). "code" takes only a whole number from 0 to 2^64-1 written without sign,
// fraction or exponent; "message" and "image_url" take strings; "data" takes an object; null
// leaves any field as it was. A value of the wrong kind is skipped and decoding goes on, so the
// other fields are still stored; the first such failure is then the result.
Status decode_reply(std::string_view bytes, UploadReply& record);

}  // namespace bfs
