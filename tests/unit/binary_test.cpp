// The built program, run as a user runs it, for everything that needs no network.
#ifdef _WIN32
#include <gtest/gtest.h>

// Starting the program and reading its pipes is POSIX code here; under wine the exe is run as
// a user runs it by the wine suite (tests/wine/test_program.py), the same cases and more.
TEST(BinaryTest, CommandLineWithoutNetwork) {
  GTEST_SKIP() << "the wine suite runs the exe (tests/wine/test_program.py)";
}
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "temp_dir.h"
#include "version/library_versions.h"

// POSIX leaves this declaration to the program; it is passed on so that the child gets the test's
// own environment.
extern char** environ;

namespace bfs {
namespace {

struct Finished {
  bool exited = false;  // false: ended by a signal
  // The exit code when `exited` is true, otherwise the number of the signal.
  int status = -1;
  std::string out, err;
};

// Runs the program with `args`; with `close_stdout`, its standard output is a pipe nobody reads.
Finished run_program(const std::vector<std::string>& args, bool close_stdout = false) {
  std::vector<std::string> argv_strings{BFS_BINARY_PATH};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must not grow or change from here until the
  // spawn.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // O_CLOEXEC closes the original pipe ends in the child, while the dup2 copies on its standard
  // streams stay open. Otherwise the child would hold a reading end of its own output, and that
  // pipe would never lack a reader.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // With no reading end left, a write to this pipe raises SIGPIPE, or fails with EPIPE if the
  // signal is ignored.
  if (close_stdout) ::close(out[0]);

  Finished finished;
  // poll skips a negative descriptor and sets its revents to 0, so an unused or finished stream
  // keeps its slot and the indexes still match `sinks`.
  pollfd fds[2] = {{close_stdout ? -1 : out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&finished.out, &finished.err};
  // Both streams are drained together, since a child blocked on one full pipe would never finish
  // the other. End of file can arrive only because the parent closed its own writing ends above.
  for (int open_streams = close_stdout ? 1 : 2; open_streams > 0;) {
    if (::poll(fds, 2, 10000) <= 0) break;  // bounded: a hung program fails the test
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a hangup is reported unasked, and the read below
      // then returns 0 and retires the stream.
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  finished.exited = WIFEXITED(wait_status);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal gives its
  // signal number instead.
  finished.status = finished.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  return finished;
}

TEST(BinaryTest, CommandLineWithoutNetwork) {
  testing::TempDir dir;
  // The space and the non-ASCII letters show that the name comes back unchanged in the message.
  const std::string missing = dir.path("缺失 图片.png");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The row with two files expects one line only: the unreadable first file ends the run before
  // "other.png" is tried.
  const Case cases[] = {
      {{}, 2, std::string(kTokenUsage) + "\n", std::string(kLoginHint)},
      {{"token=secret-session"}, 2, std::string(kCsrfUsage) + "\n", ""},
      {{"token=secret-session", "csrf=secret-csrf"}, 0, "", ""},
      {{"-h"}, 0, "", "Usage of " BFS_BINARY_PATH ":\n" + std::string(kCommandsUsage)},
      {{"--version", "token=secret-session"}, 0, program_version_text(), ""},
      {{"-v", "token=secret-session"},
       2,
       "",
       "flag provided but not defined: -v\nUsage of " BFS_BINARY_PATH ":\n" +
           std::string(kCommandsUsage)},
      {{"token=secret-session", "csrf=secret-csrf", missing, "other.png"},
       1,
       "打开文件失败:  open " + missing + ": no such file or directory\n",
       ""},
      {{"token=secret-session", "csrf=secret-csrf", dir.path()},
       1,
       "read " + dir.path() + ": is a directory\n",
       ""},
  };
  for (const Case& c : cases) {
    // Names the failing row by its arguments, as all rows share the same checks.
    std::string row = ::testing::PrintToString(c.args);
    Finished finished = run_program(c.args);
    EXPECT_TRUE(finished.exited) << row;
    EXPECT_EQ(finished.status, c.status) << row;
    EXPECT_EQ(finished.out, c.out) << row;
    EXPECT_EQ(finished.err, c.err) << row;
  }
}

// A token without csrf makes the program print its usage on standard output, here a pipe without a
// reader. Death by SIGPIPE would leave `exited` false; the status must be 2, as in the table's row
// where the output is read.
TEST(BinaryTest, ReaderThatWentAwayDoesNotChangeTheExitStatus) {
  Finished finished = run_program({"token=only"}, /*close_stdout=*/true);
  EXPECT_TRUE(finished.exited) << "ended by signal " << finished.status;
  EXPECT_EQ(finished.status, 2);
}

}  // namespace
}  // namespace bfs
#endif
