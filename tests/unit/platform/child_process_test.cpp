// The Windows build runs no helper program: these cases are for POSIX systems.
#ifndef _WIN32
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfs {
namespace {

using namespace std::chrono_literals;

ChildResult run(std::vector<std::string> argv, std::size_t output_limit = 1 << 20,
                std::chrono::milliseconds time_limit = 30s) {
  Expected<ChildResult> result = run_child_process({std::move(argv), time_limit, output_limit});
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? std::move(*result) : ChildResult{};
}

ChildResult shell(const std::string& script, std::size_t output_limit = 1 << 20,
                  std::chrono::milliseconds time_limit = 30s) {
  return run({"sh", "-c", script}, output_limit, time_limit);
}

TEST(ChildProcessTest, OutputAndErrorsApartAndTheExitStatus) {
  ChildResult result = shell("printf 'out\\0put'; printf 'err' >&2; printf more; exit 3");
  EXPECT_EQ(result.end, ChildEnd::exited);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.output, std::string("out\0putmore", 11));
  EXPECT_EQ(result.errors, "err");

  result = shell("kill -KILL $$");
  EXPECT_EQ(result.end, ChildEnd::exited);
  EXPECT_EQ(result.exit_status, 128 + 9);
}

TEST(ChildProcessTest, ArgumentsGoAsTheyAreWithoutAShell) {
  ChildResult result = run({"printf", "%s|", "a b", "$HOME", "*", "'q'", ""});
  EXPECT_EQ(result.output, "a b|$HOME|*|'q'||");
}

TEST(ChildProcessTest, StandardInputIsTheNullDevice) {
  // A program that reads its input ends at once, on a terminal too.
  ChildResult result = shell("cat; readlink /proc/self/fd/0");
  EXPECT_EQ(result.end, ChildEnd::exited);
  EXPECT_EQ(result.output, "/dev/null\n");
}

TEST(ChildProcessTest, OutputUpToTheLimitAndNotAByteMore) {
  constexpr std::size_t kLimit = 200000;  // more than a pipe holds: read while it writes
  for (std::size_t size : {kLimit - 1, kLimit, kLimit + 1, 3 * kLimit}) {
    ChildResult result = shell("head -c " + std::to_string(size) + " /dev/zero", kLimit);
    if (size <= kLimit) {
      EXPECT_EQ(result.end, ChildEnd::exited) << size;
      EXPECT_EQ(result.output.size(), size);
    } else {
      EXPECT_EQ(result.end, ChildEnd::output_over_limit) << size;
      EXPECT_LE(result.output.size(), kLimit);
    }
  }
}

TEST(ChildProcessTest, ErrorsAreReadToTheEndButOnlyTheirStartKept) {
  // Were standard error left unread, the child would stall once its pipe is full.
  ChildResult result = shell("head -c 1000000 /dev/zero | tr '\\0' e >&2; echo done");
  EXPECT_EQ(result.end, ChildEnd::exited);
  EXPECT_EQ(result.output, "done\n");
  EXPECT_EQ(result.errors, std::string(kChildErrorsKept, 'e'));
}

TEST(ChildProcessTest, AChildPastTheTimeLimitIsKilled) {
  // Silent, and writing without end: each is ended at the limit, reaped, its output kept.
  EXPECT_EQ(run({"sleep", "600"}, 100, 200ms).end, ChildEnd::timed_out);
  ChildResult result = shell("echo first; exec sleep 600", 100, 200ms);
  EXPECT_EQ(result.end, ChildEnd::timed_out);
  result = shell("while :; do echo e >&2; done", 100, 200ms);
  EXPECT_EQ(result.end, ChildEnd::timed_out);
  // A child that closed its output but goes on running.
  result = shell("exec >&- 2>&- sleep 600", 100, 200ms);
  EXPECT_EQ(result.end, ChildEnd::timed_out);
}

TEST(ChildProcessTest, AMissingProgramIsToldApart) {
  for (const char* program : {"bfs-upload-no-such-program", "/nonexistent/xclip"}) {
    ChildResult result = run({program, "--list-types"});
    EXPECT_EQ(result.end, ChildEnd::not_found) << program;
  }
  Expected<ChildResult> unrunnable = run_child_process({{"/dev/null"}, 1s, 100});
  ASSERT_FALSE(unrunnable);
  EXPECT_EQ(unrunnable.error(), "cannot run /dev/null: permission denied");
}

}  // namespace
}  // namespace bfs
#endif
