// bfs-upload token=<SESSDATA> csrf=<bili_jct> image...
// Uploads each image to Bilibili's image store and prints one address per line.
#include <memory>

#include "console.h"
#include "platform/process.h"
#include "progress/terminal_progress.h"
#include "request/curl_transport.h"
#include "run.h"

int main(int argc, char** argv) {
  bfs::prepare_process();
  bfs::Console& console = bfs::system_console();
  // Only a terminal on standard error gets the progress line; pipes and files see no change.
  std::unique_ptr<bfs::Progress> progress = bfs::make_terminal_progress(console);
  return bfs::run(
      bfs::program_arguments(argc, argv), console,
      [&] { return bfs::CurlTransport::create(progress.get()); },
      progress ? *progress : bfs::no_progress());
}
