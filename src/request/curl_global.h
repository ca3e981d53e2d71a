// libcurl's global set-up, made once per process: by main, after the process is prepared
// (platform/process.h) and before any transfer handle or other thread exists, and undone when
// main ends, after every handle is gone.
#pragma once

#include <curl/curl.h>

#include "expected.h"

namespace bfs {

class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

 private:
  CURLcode code_;
};

// Whether libcurl is set up, while a CurlGlobal lives: "libcurl: <reason>" when its set-up
// failed, or when there is none. Every transfer handle is made after asking.
Status curl_global_status();

}  // namespace bfs
