// Whole output lines written to a file descriptor by a thread of their own,
// so a reader that stops reading (a stalled pipe) never blocks the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace parlour {

// The line that stands in the output where `count` lines were dropped.
std::string dropped_lines_notice(std::uint64_t count);

class LineWriter {
 public:
  // Holds at most `capacity` bytes waiting for the reader (one line always fits).
  LineWriter(int fd, std::size_t capacity);
  // Writes what is still queued first: drop it only once the reader reads
  // again or has gone.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` (no line break) and returns at once. When the queue is
  // full the line is dropped and counted; the count is written as a line of
  // its own in the dropped lines' place once the reader has caught up.
  void write(std::string_view line);

  // Waits until everything handed over has been written, at most `limit`;
  // answers whether it was.
  bool flush(std::chrono::milliseconds limit);

 private:
  bool fits(std::size_t size) const;
  void run();

  const int fd_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;  // lines with their line breaks
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The process's standard output and error as line writers. They live until
// the process ends; flush them before any _exit.
LineWriter& stdout_lines();
LineWriter& stderr_lines();
inline constexpr std::size_t kStandardLineQueueBytes = 1u << 20;
// How long an exit waits for a reader that does not read.
inline constexpr std::chrono::milliseconds kExitFlushLimit{2000};
bool flush_standard_lines(std::chrono::milliseconds limit = kExitFlushLimit);

}  // namespace parlour
