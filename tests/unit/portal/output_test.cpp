// Output lines through a real pipe: a reader that stops reading never blocks
// the caller, and what it misses is counted in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/line_writer.hpp"
#include "portal/output.hpp"

namespace parlour::portal {
namespace {

using namespace std::chrono_literals;

// Points file descriptor 1 at a pipe until restore(). Nothing may print to
// stdout in between: gtest's own output would go into the pipe.
class StdoutPipe {
 public:
  StdoutPipe() {
    std::fflush(stdout);
    int fds[2];
    ok_ = ::pipe2(fds, O_CLOEXEC) == 0;
    if (!ok_) return;
    read_fd_ = fds[0];
    saved_ = ::dup(1);
    ok_ = saved_ >= 0 && ::dup2(fds[1], 1) == 1;
    ::close(fds[1]);
  }
  ~StdoutPipe() {
    restore();
    if (read_fd_ >= 0) ::close(read_fd_);  // a writer still blocked on it gets EPIPE
  }
  bool ok() const { return ok_; }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

  // Reads lines until `last` arrives or nothing comes for `quiet`.
  std::vector<std::string> read_until(const std::string& last, std::chrono::milliseconds quiet) {
    std::vector<std::string> lines;
    std::string pending;
    char buffer[1 << 16];
    while (lines.empty() || lines.back() != last) {
      pollfd p{read_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(pending.substr(start, end - start));
      pending.erase(0, start);
    }
    if (!pending.empty()) lines.push_back("unterminated: " + pending);
    return lines;
  }

 private:
  bool ok_ = false;
  int read_fd_ = -1;
  int saved_ = -1;
};

std::string numbered(int i) { return "line " + std::to_string(i) + " " + std::string(80, 'x'); }

class QueuedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the program: a pipe closed under a writer is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    previous_ = replace_output_sinks({});
  }
  void TearDown() override { replace_output_sinks(std::move(previous_)); }
  OutputSinks previous_;
};

TEST_F(QueuedOutput, StalledReaderBlocksNoWriterAndDroppedLinesAreCountedInOrder) {
  // About 3.6 MB: far more than a pipe and the queue hold together.
  constexpr int kLines = 40000;
  std::vector<std::string> lines;
  bool returned_while_stalled = false;
  bool drained = false;
  {
    StdoutPipe pipe;
    ASSERT_TRUE(pipe.ok());
    auto writer = std::async(std::launch::async, [] {
      for (int i = 0; i < kLines; ++i) write_stdout_line(numbered(i));
    });
    // Nobody reads yet; the calls must return anyway (the bound is generous).
    returned_while_stalled = writer.wait_for(10s) == std::future_status::ready;
    auto reader = std::async(std::launch::async, [&] { return pipe.read_until("after the stall", 10000ms); });
    writer.wait();
    drained = flush_standard_lines(10s);
    write_stdout_line("after the stall");
    flush_standard_lines(10s);
    lines = reader.get();
    pipe.restore();
  }
  EXPECT_TRUE(returned_while_stalled) << "write_stdout_line blocked on a stalled pipe";
  EXPECT_TRUE(drained);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the stall");
  // Every line is either written in its place or counted by the notice
  // that stands where it would have been.
  const std::regex notice("Output: ([0-9]+) lines? dropped while the reader was not reading");
  int expected = 0;
  int notices = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, notice)) {
      ++notices;
      expected += std::stoi(m[1]);
      continue;
    }
    ASSERT_EQ(lines[i], numbered(expected)) << "at line " << i;
    ++expected;
  }
  EXPECT_EQ(expected, kLines);
  EXPECT_GE(notices, 1);
}

TEST_F(QueuedOutput, ReaderThatKeepsUpGetsEveryLineInOrder) {
  // Less than the queue holds, so no scheduling can make a line drop.
  constexpr int kLines = 5000;
  std::vector<std::string> lines;
  {
    StdoutPipe pipe;
    ASSERT_TRUE(pipe.ok());
    auto reader = std::async(std::launch::async, [&] { return pipe.read_until("done", 10000ms); });
    for (int i = 0; i < kLines; ++i) write_stdout_line(numbered(i));
    write_stdout_line("done");
    flush_standard_lines(10s);
    lines = reader.get();
    pipe.restore();
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines) + 1);
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i)], numbered(i));
}

}  // namespace
}  // namespace parlour::portal
