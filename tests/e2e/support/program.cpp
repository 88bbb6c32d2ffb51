#include "program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace parlour::e2e {

std::string program_path() { return PARLOUR_PROGRAM_PATH; }

Program::Program(std::vector<std::string> extra_env, std::vector<std::string> unset_env) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other children; the dup2 copies made for 1 and 2
  // do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool drop = false;
    for (const auto& name : unset_env)
      if (entry.rfind(name + "=", 0) == 0) drop = true;
    // Compares up to and including the equals sign, so "A=1" replaces an inherited "A=0" but
    // leaves "AB=0" alone.
    for (const auto& add : extra_env)
      if (entry.rfind(add.substr(0, add.find('=') + 1), 0) == 0) drop = true;
    if (!drop) env.push_back(entry);
  }
  for (const auto& add : extra_env) env.push_back(add);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, which must stay unchanged until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program_path();
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the web processes end with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group id, which is what lets kill(-pid_) reach
  // the whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  if (posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or the readers would never see end of file.
  close(out[1]);
  close(err[1]);
  out_thread_ = std::thread([this, fd = out[0]] { reader(fd, out_); });
  err_thread_ = std::thread([this, fd = err[0]] { reader(fd, err_); });
}

// Kills the program if it is still running and reaps it. The readers use this object's members, so
// they are joined before those go away.
Program::~Program() {
  if (!wait_exit(std::chrono::milliseconds(0))) {
    kill_now();
    wait_exit(std::chrono::seconds(10));
  }
  // Group members can outlive the leader, so the group is signalled even after a normal exit.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

// Runs on its own thread until end of file or a read error, and owns fd. A read may end mid-line:
// "ab\ncd" stores "ab" and keeps "cd" for the next round.
void Program::reader(int fd, std::vector<std::string>& lines) {
  std::string partial;
  std::array<char, 4096> buf;
  for (;;) {
    while (&lines == &out_ && stdout_held_) usleep(10000);
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    partial.append(buf.data(), static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = partial.find('\n')) != std::string::npos) {
      std::lock_guard lock(mu_);
      lines.push_back(partial.substr(0, pos));
      partial.erase(0, pos + 1);
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  // Last output without a line feed still counts as a line.
  if (!partial.empty()) lines.push_back(partial);
  cv_.notify_all();
  close(fd);
}

// Searches from the first line on every wake-up, so text printed before the call also matches.
bool Program::wait_line(std::vector<std::string>& lines, const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

bool Program::wait_stdout(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_line(out_, text, timeout);
}
bool Program::wait_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_line(err_, text, timeout);
}

// Returns a copy taken under the lock, because the reader may still be appending.
std::vector<std::string> Program::stdout_lines() {
  std::lock_guard lock(mu_);
  return out_;
}
std::vector<std::string> Program::stderr_lines() {
  std::lock_guard lock(mu_);
  return err_;
}

// Polls without blocking in waitpid, and checks at least once even with a zero timeout. The status
// is cached because a child can be reaped only once.
std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by signal follows the shell convention: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Joining first means the line lists are complete once a caller has the exit status.
      if (out_thread_.joinable()) out_thread_.join();
      if (err_thread_.joinable()) err_thread_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(20000);
  }
}

void Program::kill_now() {
  if (pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
}

// Blocks until the command's stdout closes and returns that text only. The exit status is dropped,
// so a failed command may look like empty output.
std::string run_command(const std::string& command) {
  std::string result;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) result.append(buf.data(), n);
  pclose(p);
  return result;
}

namespace {
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes, escapes and reopens: a'b
  // becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

std::vector<std::string> find_windows(const std::string& title) {
  // xdotool matches a regular expression; anchor and escape the title.
  std::string pattern = "^";
  for (char c : title) {
    // For example, the title "a.b" becomes ^a\.b$ and does not match "axb".
    if (std::strchr(".^$*+?()[]{}|\\", c)) pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  std::string out = run_command("xdotool search --onlyvisible --name " + shell_quote(pattern) + " 2>/dev/null");
  std::istringstream lines(out);
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// Searches every 100 ms and answers the first match, or an empty string on timeout.
std::string find_window(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto ids = find_windows(title);
    if (!ids.empty()) return ids.front();
    if (std::chrono::steady_clock::now() >= deadline) return "";
    usleep(100000);
  }
}

std::string find_main_window(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string best;
    int best_area = 0;
    for (const auto& id : find_windows(title)) {
      auto g = window_geometry(id);
      // Dialogs can share the title, so the largest window wins. A window that vanished since the
      // search has no geometry and is skipped.
      if (g && g->width * g->height > best_area) {
        best_area = g->width * g->height;
        best = id;
      }
    }
    // The main window is never smaller than its minimum size.
    if (best_area >= 1176 * 864) return best;
    if (std::chrono::steady_clock::now() >= deadline) return "";
    usleep(100000);
  }
}

std::optional<Geometry> window_geometry(const std::string& id) {
  std::string out = run_command("xwininfo -id " + id + " 2>/dev/null");
  Geometry g;
  // atoi skips the blanks after the label, so "Width: 1280" yields 1280.
  auto field = [&](const char* name, int& value) {
    auto pos = out.find(name);
    if (pos == std::string::npos) return false;
    value = std::atoi(out.c_str() + pos + std::strlen(name));
    return true;
  };
  if (!field("Absolute upper-left X:", g.x) || !field("Absolute upper-left Y:", g.y) || !field("Width:", g.width) ||
      !field("Height:", g.height))
    return std::nullopt;
  return g;
}

std::string window_property(const std::string& id, const std::string& property) {
  return run_command("xprop -id " + id + " " + shell_quote(property) + " 2>/dev/null");
}

// Captures the whole screen, so callers crop with absolute window coordinates. The path is
// returned even if the capture failed.
std::string screenshot(const std::string& name) {
  std::string dir = std::string(PARLOUR_SOURCE_DIR) + "/artifacts";
  run_command("mkdir -p " + shell_quote(dir));
  std::string path = dir + "/" + name + ".png";
  run_command("import -window root " + shell_quote(path) + " 2>/dev/null");
  return path;
}

namespace {

// True inside the namespaces scripts/netns-run makes: a network with no
// interface but loopback (they come with a private mount namespace). Elsewhere
// the binds, allowed to root, would replace the machine's own files.
bool in_test_namespaces() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  for (int n = 0; std::getline(dev, line); ++n) {
    if (n < 2) continue;  // the two heading lines
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(' ');
    if (line.substr(start, colon - start) != "lo") return false;
    ++interfaces;
  }
  return interfaces == 1;
}

}  // namespace

bool install_test_network(const std::string& hosts_text, const std::string& ca_pem) {
  // As root outside a namespace the binds would succeed and replace the
  // machine's own hosts file and CA bundle until it restarts.
  if (!in_test_namespaces()) return false;
  char dir_template[] = "/tmp/parlour-net-XXXXXX";
  if (!mkdtemp(dir_template)) return false;
  const std::string dir = dir_template;
  const std::string hosts = dir + "/hosts";
  const std::string ca = dir + "/ca.pem";
  std::ofstream(hosts) << hosts_text;
  std::ofstream(ca) << ca_pem;
  return mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
         mount(ca.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace parlour::e2e
