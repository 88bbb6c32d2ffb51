// Queued output lines through real pipes: writers that share a file never
// split each other's lines; a writer of another file is never held back.
#include "common/line_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace parlour {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read >= 0; }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// Every line until every writer has closed its end, or nothing came for `quiet`.
std::vector<std::string> read_lines(int fd, std::chrono::milliseconds quiet) {
  std::vector<std::string> lines;
  std::string pending;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(pending.substr(start, end - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) lines.push_back(pending);
  return lines;
}

// Points the standard output and error at one pipe (as `2>&1` does) until
// restore(). Nothing may print in between: gtest's output would go in.
class StandardStreamsOnOnePipe {
 public:
  StandardStreamsOnOnePipe() {
    std::fflush(nullptr);
    if (!pipe_.ok()) return;
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ok_ = saved_out_ >= 0 && saved_err_ >= 0 && ::dup2(pipe_.write, 1) == 1 && ::dup2(pipe_.write, 2) == 2;
    pipe_.close_write();
  }
  ~StandardStreamsOnOnePipe() { restore(); }
  bool ok() const { return ok_; }
  int read_fd() const { return pipe_.read; }
  void restore() {
    if (saved_out_ < 0) return;
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }

 private:
  Pipe pipe_;
  bool ok_ = false;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// 64 KiB: far beyond what one pipe write keeps whole (PIPE_BUF).
std::string long_line(char fill, int i) { return std::string(1, fill) + std::to_string(i) + std::string(64 * 1024, fill); }

class LineWriters : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(LineWriters, StandardOutputAndErrorOnOnePipeNeverSplitALine) {
  // Within the queues' bound, so every line is written (none dropped).
  constexpr int kLines = 12;
  std::vector<std::string> lines;
  bool flushed = false;
  {
    StandardStreamsOnOnePipe streams;
    ASSERT_TRUE(streams.ok());
    // The reader reads in pieces smaller than a line, so both writers wait on
    // a full pipe at once, again and again.
    auto reader = std::async(std::launch::async, [&] {
      std::vector<std::string> got;
      std::string pending;
      char buffer[4096];
      for (;;) {
        pollfd p{streams.read_fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(streams.read_fd(), buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
          got.push_back(pending.substr(start, end - start));
        pending.erase(0, start);
        if (got.size() == 2 * kLines) break;
      }
      return got;
    });
    auto out = std::async(std::launch::async, [] {
      for (int i = 0; i < kLines; ++i) stdout_lines().write(long_line('o', i));
    });
    for (int i = 0; i < kLines; ++i) stderr_lines().write(long_line('e', i));
    out.wait();
    flushed = flush_standard_lines(10s);
    lines = reader.get();
    streams.restore();
  }
  EXPECT_TRUE(flushed);
  ASSERT_EQ(lines.size(), 2u * kLines);
  int next_out = 0;
  int next_err = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_FALSE(line.empty());
    const char own = line[0];
    int& next = own == 'o' ? next_out : next_err;
    // Whole, and in its stream's order; a split line shows as a mixed one.
    const auto foreign = std::count_if(line.begin(), line.end(), [&](char c) { return c == 'o' || c == 'e' ? c != own : false; });
    ASSERT_TRUE(line == long_line(own, next))
        << "line " << i << " (" << line.size() << " bytes) holds " << foreign << " bytes of the other stream";
    ++next;
  }
  EXPECT_EQ(next_out, kLines);
  EXPECT_EQ(next_err, kLines);
}

TEST_F(LineWriters, AStalledPipeHoldsBackNoWriterOfAnotherFile) {
  Pipe stalled;
  Pipe read;
  ASSERT_TRUE(stalled.ok() && read.ok());
  {
    LineWriter stuck(stalled.write, 1 << 20);
    LineWriter other(read.write, 1 << 20);
    // More than the stalled pipe holds: its writer now waits in a write.
    for (int i = 0; i < 4; ++i) stuck.write(long_line('s', i));
    EXPECT_FALSE(stuck.flush(200ms));
    for (int i = 0; i < 4; ++i) other.write(long_line('r', i));
    auto lines = std::async(std::launch::async, [&] { return read_lines(read.read, 2000ms); });
    EXPECT_TRUE(other.flush(10s)) << "the other file's writer waited for the stalled one";
    const auto got = lines.get();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], long_line('r', i));
    // The stalled writer's destructor waits for its reader: this one goes.
    ::close(stalled.read);
    stalled.read = -1;
  }
}

}  // namespace
}  // namespace parlour
