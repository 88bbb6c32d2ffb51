// A forwarding proxy on 127.0.0.1 for tests. It answers CONNECT requests by
// opening a tunnel, and plain absolute-form requests (http://host:port/...)
// by forwarding them. Whatever host a request names, it connects only to
// 127.0.0.1 at the named port, so a test can never reach beyond loopback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlour::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

  // The request lines received, e.g. "CONNECT updates.parlour.test:443 HTTP/1.1".
  std::vector<std::string> request_lines() const;

  void stop();

 private:
  struct Impl;
  void accept_loop();
  void serve(int client_fd);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::string> lines_;
  std::vector<int> fds_;  // open sockets, shut down on stop
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace parlour::test
