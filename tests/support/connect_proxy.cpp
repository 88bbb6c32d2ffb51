/*
 * Runs a small HTTP proxy on its own threads. One thread accepts on a loopback port picked by the
 * system; a thread per client then reads the request head, records its first line, connects to the
 * named port and copies bytes both ways until one side ends. The destructor calls stop(), which
 * wakes blocked threads by shutting their sockets down. mutex_ guards what these threads share
 * with the caller: the stop flag, the recorded lines, the open descriptors and the thread list.
 */
#include "connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace parlour::test {
namespace {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send() may take just part of the data, so the loop drops what was taken and goes on.
// MSG_NOSIGNAL turns a vanished peer into a false return instead of a SIGPIPE that would end the
// test process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The port of "host:port" or of "http://host:port/...", 0 when there is none.
std::uint16_t port_of(std::string_view authority) {
  if (const auto scheme = authority.find("://"); scheme != std::string_view::npos) {
    authority.remove_prefix(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return 0;
  try {
    const unsigned long port = std::stoul(std::string(authority.substr(colon + 1)));
    return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  } catch (...) {
    return 0;
  }
}

// Blocks until one side ends or fails, then gives up both directions at once. poll() reports
// POLLHUP and POLLERR unasked; recv() then returns the remaining data, 0 or an error.
void pump(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        if (!write_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
      }
    }
  }
}

}  // namespace

struct ConnectProxy::Impl {
  int listen_fd = -1;
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still 0 here, so the kernel picks a free port, and getsockname() writes it back
  // into addr.
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() { stop(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ConnectProxy::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  // The acceptor is joined before its descriptor is closed and before threads_ is taken, so no
  // serving thread can be added after the swap.
  if (acceptor_thread_.joinable()) acceptor_thread_.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the mutex, because serving threads need it in forget() to finish.
  for (auto& t : threads) t.join();
}

void ConnectProxy::accept_loop() {
  for (;;) {
    const int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // Held from the stop check to the registration: a new client is either in fds_ when stop()
    // shuts them down, or is closed here.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ConnectProxy::serve(int client) {
  // Removal and close share one lock, so stop() can't shut down a descriptor number that was
  // already closed and reused.
  auto forget = [&](int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    ::close(fd);
  };
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) {
      forget(client);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  const auto sp1 = line.find(' ');
  // For "CONNECT a.test:443 HTTP/1.1" the spaces are at 7 and 18, so the target is the 10
  // characters between them.
  const auto sp2 = line.find(' ', sp1 + 1);
  const std::string method = line.substr(0, sp1);
  const std::string target = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::uint16_t port = port_of(target);
  const int upstream = port == 0 ? -1 : connect_loopback(port);
  if (upstream < 0) {
    write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    forget(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(upstream);
      forget(client);
      return;
    }
    fds_.push_back(upstream);
  }
  bool ok;
  if (method == "CONNECT") {
    // The client may have sent tunnel bytes right behind its head; they are already in head and
    // would be lost to pump().
    ok = write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
         write_all(upstream, head.substr(head.find("\r\n\r\n") + 4));
  } else {
    ok = write_all(upstream, head);  // absolute-form request, passed on as it came
  }
  if (ok) pump(client, upstream);
  forget(upstream);
  forget(client);
}

}  // namespace parlour::test
