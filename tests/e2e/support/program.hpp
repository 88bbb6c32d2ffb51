// Runs the real program as a child process and watches it from outside:
// its output lines, its exit code and its X11 window.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlour::e2e {

// Path of the program under test (set by CMake).
std::string program_path();

class Program {
 public:
  // Starts the program with the given environment additions (NAME=VALUE).
  explicit Program(std::vector<std::string> extra_env = {}, std::vector<std::string> unset_env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits for a line on stdout (or stderr) that contains `text`.
  bool wait_stdout(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool wait_stderr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<std::string> stdout_lines();
  std::vector<std::string> stderr_lines();

  // Waits for the exit; nullopt on timeout. Exit code, or 128 + signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill_now();
  pid_t pid() const { return pid_; }
  // Stops or resumes reading the program's stdout, as a reader that stalls
  // would: once the pipe is full, the program's writes wait.
  void hold_stdout(bool hold) { stdout_held_ = hold; }

 private:
  void reader(int fd, std::vector<std::string>& lines);
  bool wait_line(std::vector<std::string>& lines, const std::string& text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::atomic<bool> stdout_held_{false};
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  std::thread out_thread_;
  std::thread err_thread_;
};

// Runs a shell command and answers its standard output.
std::string run_command(const std::string& command);

// X11 helpers over xdotool/xwininfo/xprop. The window id of the first
// visible window whose title is exactly `title`, or empty.
std::string find_window(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(30));
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const std::string& id);
// Every visible window titled exactly `title` (the program's dialogs carry its title too).
std::vector<std::string> find_windows(const std::string& title);
// The program's main window: the largest window with its title.
std::string find_main_window(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(30));
std::string window_property(const std::string& id, const std::string& property);
// Saves a screenshot of the whole screen as artifacts/<name>.png under the source tree.
std::string screenshot(const std::string& name);

// Inside the private namespaces of scripts/netns-run: binds `hosts_text` over
// /etc/hosts and `ca_pem` over the system CA bundle, for this process and
// every child it starts. False outside private mount and network namespaces
// (the binds would replace the machine's own files) or when not allowed.
bool install_test_network(const std::string& hosts_text, const std::string& ca_pem);

}  // namespace parlour::e2e
