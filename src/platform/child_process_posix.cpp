#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/child_process.h"
#include "platform/system_error_text.h"

extern char** environ;

namespace bfs {
namespace {

using Clock = std::chrono::steady_clock;

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { close(); }

  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read_end, write_end;
};

// Both ends close on exec: the child gets its end only as the descriptor it is moved to.
Expected<Pipe> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error{"cannot make a pipe: " + errno_text(errno)};
  Pipe made{Descriptor(ends[0]), Descriptor(ends[1])};
  // Read only when poll says so, but never wait inside a read.
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return made;
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// A started child: killed and reaped when it goes, unless it was reaped already.
class StartedChild {
 public:
  explicit StartedChild(pid_t pid) : pid_(pid) {}
  ~StartedChild() {
    if (pid_ > 0) kill_and_reap();
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  // Its exit status once it has ended; nothing while it runs.
  std::optional<int> try_reap() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    pid_ = -1;
    return got < 0 ? -1 : exit_status_of(status);
  }

  void kill_and_reap() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// The time left until `deadline` as poll() takes it: whole milliseconds, rounded up so that
// a wait never ends just short of it.
int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60 * 60 * 1000));
}

Expected<ChildResult> run_started(const ChildCommand& command, StartedChild& child,
                                  Descriptor output, Descriptor errors) {
  const auto deadline = Clock::now() + command.time_limit;
  ChildResult result;
  Descriptor* streams[2] = {&output, &errors};
  char buffer[64 * 1024];
  while (output.get() >= 0 || errors.get() >= 0) {
    const int wait = milliseconds_left(deadline);
    if (wait == 0) {
      child.kill_and_reap();
      result.end = ChildEnd::timed_out;
      return result;
    }
    pollfd entries[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};
    if (::poll(entries, 2, wait) < 0) {
      if (errno == EINTR) continue;
      return Error{"cannot run " + command.argv[0] + ": " + errno_text(errno)};
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      const ssize_t got = ::read(entries[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {  // the end, or a read error, which ends it as well
        streams[i]->close();
        continue;
      }
      const auto size = static_cast<std::size_t>(got);
      if (i == 1) {
        const std::size_t room = kChildErrorsKept - result.errors.size();
        result.errors.append(buffer, std::min(size, room));
      } else if (size > command.output_limit - result.output.size()) {
        child.kill_and_reap();
        result.end = ChildEnd::output_over_limit;
        return result;
      } else {
        result.output.append(buffer, size);
      }
    }
  }
  // Both streams are closed: the child is ending, or has already. Short pauses, not a
  // signal handler for SIGCHLD, which would belong to the whole process.
  for (int pause = 1;; pause = std::min(pause * 2, 50)) {
    if (std::optional<int> status = child.try_reap()) {
      result.exit_status = *status;
      return result;
    }
    const int wait = milliseconds_left(deadline);
    if (wait == 0) {
      child.kill_and_reap();
      result.end = ChildEnd::timed_out;
      return result;
    }
    ::poll(nullptr, 0, std::min(pause, wait));
  }
}

}  // namespace

Expected<ChildResult> run_child_process(const ChildCommand& command) {
  if (command.argv.empty()) return Error{"cannot run a program without a name"};
  const std::string& program = command.argv[0];
  Expected<Pipe> output = open_pipe();
  if (!output) return Error{"cannot run " + program + ": " + output.error()};
  Expected<Pipe> errors = open_pipe();
  if (!errors) return Error{"cannot run " + program + ": " + errors.error()};

  // Opened here rather than in the child: a failure there would look like a missing program.
  Descriptor null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_device.get() < 0) {
    return Error{"cannot run " + program + ": open /dev/null: " + errno_text(errno)};
  }

  SpawnActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), null_device.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), output->write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), errors->write_end.get(), STDERR_FILENO);
  // This process ignores SIGPIPE (writes to a closed pipe fail instead); a child that writes
  // to a pipe we closed should end, as it would from a shell. No signal stays blocked either.
  SpawnAttributes attributes;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  ::posix_spawnattr_setsigmask(attributes.get(), &mask);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const std::string& argument : command.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failure =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (failure == ENOENT) {
    ChildResult missing;
    missing.end = ChildEnd::not_found;
    return missing;
  }
  if (failure != 0) return Error{"cannot run " + program + ": " + errno_text(failure)};
  StartedChild child(pid);
  // Only the child holds the writing ends now: its end is the streams' end.
  output->write_end.close();
  errors->write_end.close();
  return run_started(command, child, std::move(output->read_end), std::move(errors->read_end));
}

}  // namespace bfs
