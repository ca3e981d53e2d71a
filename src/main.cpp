// bfs-upload token=<SESSDATA> csrf=<bili_jct> image...
// Uploads each image to Bilibili's image store and prints one address per line.
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "console.h"
#include "platform/process.h"
#include "progress/terminal_progress.h"
#include "request/curl_global.h"
#include "request/curl_transport.h"
#include "run.h"

namespace {

// The line for a run that an exception ended. It is a literal, so printing it needs no memory;
// the message of an unknown exception is left out, as it could quote anything.
constexpr std::string_view kOutOfMemoryLine = "内存不足，运行中止\n";
constexpr std::string_view kInternalErrorLine = "内部错误，运行中止\n";

int abandon_run(std::string_view line) {
  try {
    bfs::system_console().write_out(line);
  } catch (...) {
    // Nothing left to say it with; the exit status still tells.
  }
  return bfs::kNotAllUploaded;
}

}  // namespace

// No exception leaves main: an image or a reply too large for memory ends the run like any
// other stopping failure, with a line and a status, never with abort().
int main(int argc, char** argv) {
  try {
    bfs::prepare_process();
    const bfs::CurlGlobal curl;  // before any transfer handle, after the key log variables went
    bfs::Console& console = bfs::system_console();
    // Only a terminal on standard error gets the progress line; pipes and files see no change.
    std::unique_ptr<bfs::Progress> progress = bfs::make_terminal_progress(console);
    return bfs::run(
        bfs::program_arguments(argc, argv), console,
        [&] { return bfs::CurlTransport::create(progress.get()); },
        progress ? *progress : bfs::no_progress());
  } catch (const std::bad_alloc&) {
    return abandon_run(kOutOfMemoryLine);
  } catch (...) {
    return abandon_run(kInternalErrorLine);
  }
}
