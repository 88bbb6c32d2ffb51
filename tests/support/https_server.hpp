// An in-process HTTP/1.1 server on 127.0.0.1 for tests, over TLS by default.
// Each path answers with a programmable response (status, headers, body,
// framing, delays, stalls, resets, redirects) and every request is recorded
// as it arrived on the wire. One thread per connection, so a handler may
// block (for example until a second request arrives).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace parlour::test {

struct RecordedRequest {
  std::string raw_head;  // request line and header lines, through the blank line
  std::string method;
  std::string target;   // as sent: path and query
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string tls_version;                                   // "TLSv1.3"; empty over plain TCP
  std::vector<std::string> alpn_offered;                     // the client's ALPN list
  std::string sni;                                           // server name the client asked for
  std::size_t connection = 0;                                // which accepted connection, from 0

  std::string path() const;  // target without its query
  // The first header of that name (letter case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct Response {
  int status = 200;
  std::string reason;  // empty: the standard phrase (or "Unknown")
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body produced piece by piece: called with 0, 1, ... until it returns
  // nothing. Replaces `body` when set; use for large or endless bodies.
  std::function<std::optional<std::string>(std::size_t)> body_source;

  // Header lines ("Name: value", no line end) sent after `headers`, one at a
  // time: called with 0, 1, ... until it returns nothing (heads that never end).
  std::function<std::optional<std::string>(std::size_t)> header_source;
  // Trailer lines of a chunked body, sent the same way after its last chunk.
  std::function<std::optional<std::string>(std::size_t)> trailer_source;

  enum class Framing { Length, Chunked, Close };
  Framing framing = Framing::Length;
  // Content-Length to announce in place of the real one (truncation tests).
  std::optional<std::uint64_t> announced_length;
  std::size_t piece_size = 0;                // write `body` in pieces of this size
  std::chrono::milliseconds piece_delay{0};  // pause before each piece
  std::chrono::milliseconds head_delay{0};   // pause before the head

  enum class Fault {
    None,
    StallBeforeHead,  // read the request, then send nothing until the server stops
    StallAfterHead,   // send the head, then nothing
    ResetBeforeHead,  // read the request, then reset the connection
    ResetAfterBody,   // send head and body, then (after 300 ms) reset
    CloseBeforeHead,  // read the request, then close cleanly without answering
  };
  Fault fault = Fault::None;
  // Sent as is in place of a formatted response.
  std::optional<std::string> raw;

  static Response text(int status, std::string body, std::string content_type = "text/plain");
  static Response json(std::string body);
  static Response redirect(int status, std::string location);
  static Response empty(int status);
};

using Handler = std::function<Response(const RecordedRequest&)>;

class HttpsServer {
 public:
  struct Options {
    bool tls = true;
    std::string cert_file;  // default: the test PKI's server certificate
    std::string key_file;
    int max_tls_version = 0;  // e.g. TLS1_2_VERSION; 0 = library default
    std::uint16_t port = 0;   // 0: any free port (443 inside scripts/netns-run)
    // Accept connections and never read from them (a server that hangs
    // before the TLS handshake).
    bool accept_only = false;
  };

  HttpsServer();
  explicit HttpsServer(Options options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://<host>:<port><path>" (or http:// without TLS).
  std::string url(std::string_view host, std::string_view path_and_query) const;

  // Routes match the request path exactly (query ignored); unmatched paths
  // answer 404.
  void route(const std::string& path, Handler handler);
  void route(const std::string& path, Response response);
  // Answers every path that no route names (default: 404).
  void fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  std::size_t connections() const;
  // Waits until at least `n` requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  // Ends stalls, closes every connection and joins the threads. Idempotent.
  void stop();

  // Sleeps, waking early when the server stops; returns false when stopped.
  bool pause(std::chrono::milliseconds delay);

 private:
  struct Impl;
  struct Connection;

  void accept_loop();
  void serve(std::shared_ptr<Connection> connection);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  Options options_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

// Standard reason phrase for the test server's status lines.
std::string_view reason_phrase(int status);

// A port on 127.0.0.1 that nothing listens on (bound, then released).
std::uint16_t closed_port();

}  // namespace parlour::test
