// Ways to make the buffer of an upload body, each timed making it and reading a file into it.
//   body_buffer WAY FILE   prints "<milliseconds> <page faults>"
// One way per process, so that no way finds memory that an earlier one faulted in. bench.py
// runs the ways in turn, many times each. Linux only, like the measurement.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kForm = 600;  // the form around the file, roughly

std::size_t read_all(int fd, char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::read(fd, out + filled, size - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

long page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// An anonymous mapping, given back when done.
struct Mapping {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  ~Mapping() {
    if (base != MAP_FAILED) ::munmap(base, length);
  }
};

std::size_t rounded(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// Reads the file into a buffer made the given way; returns the bytes read, or -1 for a way
// that is not known or failed.
long long build(std::string_view way, int fd, std::size_t size) {
  if (way == "string") {  // zero-filled by resize, then read over
    std::string buffer;
    buffer.resize(size);
    return static_cast<long long>(read_all(fd, buffer.data(), size));
  }
  if (way == "new") {  // uninitialised heap memory
    std::unique_ptr<char[]> buffer(new char[size]);
    return static_cast<long long>(read_all(fd, buffer.get(), size));
  }
  Mapping map;
  bool huge = way == "huge" || way == "huge-populate";
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (way == "populate" ? MAP_POPULATE : 0);
  std::size_t length = rounded(size, huge ? kHugePage : 4096);
  map.length = length + (huge ? kHugePage : 0);
  map.base = ::mmap(nullptr, map.length, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (map.base == MAP_FAILED) return -1;
  char* data = static_cast<char*>(map.base);
  if (huge) {
    auto start = reinterpret_cast<std::uintptr_t>(data);
    data = reinterpret_cast<char*>((start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1});
    if (::madvise(data, length, MADV_HUGEPAGE) != 0) return -1;
    if (way == "huge-populate" && ::madvise(data, length, MADV_POPULATE_WRITE) != 0) return -1;
  } else if (way == "plain") {
    ::madvise(data, length, MADV_NOHUGEPAGE);  // 4 KiB pages even where huge ones are "always"
  } else if (way != "populate") {
    return -1;
  }
  return static_cast<long long>(read_all(fd, data, size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s string|new|plain|populate|huge|huge-populate FILE\n", argv[0]);
    return 2;
  }
  int fd = ::open(argv[2], O_RDONLY);
  struct stat info{};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::size_t size = static_cast<std::size_t>(info.st_size) + kForm;
  long faults = page_faults();
  auto start = std::chrono::steady_clock::now();
  long long got = build(argv[1], fd, size);
  auto end = std::chrono::steady_clock::now();
  faults = page_faults() - faults;
  if (got != static_cast<long long>(info.st_size)) {
    std::fprintf(stderr, "%s: read %lld of %lld bytes\n", argv[1], got,
                 static_cast<long long>(info.st_size));
    return 1;
  }
  std::printf("%.3f %ld\n", std::chrono::duration<double, std::milli>(end - start).count(), faults);
  return 0;
}
