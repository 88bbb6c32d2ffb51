#include "common/line_writer.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace parlour {
namespace {

// A pipe write of at most PIPE_BUF bytes is never interleaved with another
// process's, so chunks hold whole lines up to this size.
constexpr std::size_t kChunk = PIPE_BUF;

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (errno != EINTR) {
      return;  // a closed or broken stream loses the line, as stdio would
    }
  }
}

// Writers whose descriptors lead to one file (standard output and error
// on one pipe, as `2>&1` makes them) take turns: a write longer than
// PIPE_BUF is not kept whole by the kernel, so each chunk of whole lines
// goes out under the file's lock. A writer of another file never waits for
// this one's reader. The file is looked up for every chunk, as a descriptor
// can be pointed elsewhere (dup2) while the process runs.
class FileTurn {
 public:
  explicit FileTurn(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;  // the write fails too
    std::unique_lock<std::mutex> lock(files_mu());
    file_ = &*files().try_emplace(FileId{st.st_dev, st.st_ino}).first;
    ++file_->second.users;
    // Waited for outside the table's lock: a writer that holds its file's
    // lock while the reader stalls must not hold back other files' writers.
    lock.unlock();
    file_->second.mu.lock();
  }
  ~FileTurn() {
    if (file_ == nullptr) return;
    file_->second.mu.unlock();
    std::lock_guard<std::mutex> lock(files_mu());
    if (--file_->second.users == 0) {
      const FileId id = file_->first;
      files().erase(id);
    }
  }
  FileTurn(const FileTurn&) = delete;
  FileTurn& operator=(const FileTurn&) = delete;

 private:
  using FileId = std::pair<dev_t, ino_t>;
  struct File {
    std::mutex mu;
    int users = 0;  // writers holding or waiting for `mu`
  };
  using Files = std::map<FileId, File>;  // nodes stay put while others come and go

  static std::mutex& files_mu() {
    static auto* mu = new std::mutex;  // never destroyed: writers may outlive statics
    return *mu;
  }
  static Files& files() {
    static auto* files = new Files;
    return *files;
  }

  Files::value_type* file_ = nullptr;
};

void write_chunk(int fd, std::string_view chunk) {
  FileTurn turn(fd);
  write_all(fd, chunk);
}

}  // namespace

std::string dropped_lines_notice(std::uint64_t count) {
  return "Output: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " dropped while the reader was not reading";
}

LineWriter::LineWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool LineWriter::fits(std::size_t size) const { return queue_.empty() || queued_bytes_ + size <= capacity_; }

void LineWriter::write(std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line);
  entry += '\n';
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dropped_ > 0) {
      // The count goes where the lines went missing, before this one.
      std::string notice = dropped_lines_notice(dropped_) + '\n';
      if (!fits(notice.size() + entry.size())) {
        ++dropped_;
        return;
      }
      queued_bytes_ += notice.size();
      queue_.push_back(std::move(notice));
      dropped_ = 0;
    } else if (!fits(entry.size())) {
      ++dropped_;
      return;
    }
    queued_bytes_ += entry.size();
    queue_.push_back(std::move(entry));
  }
  wake_.notify_one();
}

bool LineWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && dropped_ == 0 && !busy_; });
}

void LineWriter::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return !queue_.empty() || dropped_ > 0 || stop_; });
    if (queue_.empty() && dropped_ > 0) {
      // Everything queued before the drops is out: the reader caught up.
      queue_.push_back(dropped_lines_notice(dropped_) + '\n');
      dropped_ = 0;
    }
    if (queue_.empty()) break;  // stopping, and nothing left
    std::deque<std::string> batch;
    batch.swap(queue_);
    queued_bytes_ = 0;
    busy_ = true;
    lock.unlock();
    std::string chunk;
    for (const std::string& entry : batch) {
      if (!chunk.empty() && chunk.size() + entry.size() > kChunk) {
        write_chunk(fd_, chunk);
        chunk.clear();
      }
      chunk += entry;
    }
    write_chunk(fd_, chunk);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

// Never destroyed: a static destructor must not wait for a stalled reader.
LineWriter& stdout_lines() {
  static LineWriter* writer = new LineWriter(STDOUT_FILENO, kStandardLineQueueBytes);
  return *writer;
}

LineWriter& stderr_lines() {
  static LineWriter* writer = new LineWriter(STDERR_FILENO, kStandardLineQueueBytes);
  return *writer;
}

bool flush_standard_lines(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool out = stdout_lines().flush(limit);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool err = stderr_lines().flush(left.count() > 0 ? left : std::chrono::milliseconds(0));
  return out && err;
}

}  // namespace parlour
