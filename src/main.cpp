// bfs-upload token=<SESSDATA> csrf=<bili_jct> image...
// Uploads each image to Bilibili's image store and prints one address per line.
#include "console.h"
#include "platform/process.h"
#include "request/curl_transport.h"
#include "run.h"

int main(int argc, char** argv) {
  bfs::prepare_process();
  return bfs::run(bfs::program_arguments(argc, argv), bfs::system_console(),
                  [] { return bfs::CurlTransport::create(); });
}
