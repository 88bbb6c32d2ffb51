#include "https_server.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "test_pki.hpp"

namespace parlour::test {
namespace {

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// can have.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// 1 MiB, compared with the buffer before a new chunk is added, so the buffer can pass it by up to
// one chunk.
constexpr std::size_t kMaxHead = 1 << 20;

// asio keeps its own pointer in the SSL app-data slot, so ours gets an index.
int connection_slot() {
  // Reserved once, on first use. Storing and reading the pointer must go through the same index.
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

}  // namespace

std::string RecordedRequest::path() const {
  std::string_view t = target;
  // An absolute-form target, as a proxy passes a plain request on: the path follows the authority.
  if (const auto scheme = t.find("://"); !t.empty() && t.front() != '/' && scheme != std::string_view::npos) {
    const auto slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  return std::string(t.substr(0, t.find('?')));
}

// Names match without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Response Response::json(std::string body) { return text(200, std::move(body), "application/json"); }

Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

// Used when a response sets no reason of its own. A status missing here is still sent, with
// "Unknown".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 418: return "I'm a teapot";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// Binds to a port the system picks, then releases it, so a connection there should be refused.
// Nothing reserves the port afterwards; another process may take it.
std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

// io comes before acceptor because the acceptor is built from it and must be destroyed first.
struct HttpsServer::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  asio::ssl::context tls{asio::ssl::context::tls_server};
};

// The TLS stream refers to the socket member without owning it. tls is declared later, so it is
// destroyed earlier. The acceptor thread, the serving thread and stop() share the object through
// shared_ptr.
struct HttpsServer::Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  asio::ip::tcp::socket socket;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls;
  std::size_t index = 0;
  std::vector<std::string> alpn;
  std::mutex mutex;  // guards `closed` against stop()
  bool closed = false;

  std::size_t read_some(char* data, std::size_t size, asio::error_code& ec) {
    if (tls) return tls->read_some(asio::buffer(data, size), ec);
    return socket.read_some(asio::buffer(data, size), ec);
  }
  bool write_all(std::string_view bytes) {
    asio::error_code ec;
    if (tls) {
      asio::write(*tls, asio::buffer(bytes.data(), bytes.size()), ec);
    } else {
      asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    }
    return !ec;
  }
  void close_clean() {
    std::lock_guard lock(mutex);
    if (closed) return;
    if (tls) SSL_shutdown(tls->native_handle());  // close_notify, no wait for the reply
    asio::error_code ec;
    socket.shutdown(asio::socket_base::shutdown_send, ec);
    socket.close(ec);
    closed = true;
  }
  // Linger with a zero timeout makes close() drop unsent data and send a TCP reset, which the
  // client sees as an error rather than an end of stream.
  void reset() {
    std::lock_guard lock(mutex);
    if (closed) return;
    asio::error_code ec;
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    closed = true;
  }
  // Shuts the socket down without closing it: a blocked read or write in the serving thread
  // returns, while the descriptor stays valid for that thread.
  void interrupt() {
    std::lock_guard lock(mutex);
    if (!closed) ::shutdown(socket.native_handle(), SHUT_RDWR);
  }
};

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}

HttpsServer::HttpsServer(Options options) : impl_(std::make_unique<Impl>()), options_(std::move(options)) {
  if (options_.tls) {
    // Without a certificate of its own the server uses the test PKI's, and any key_file given
    // alone is replaced to match.
    if (options_.cert_file.empty()) {
      options_.cert_file = test_pki().server_cert;
      options_.key_file = test_pki().server_key;
    }
    impl_->tls.use_certificate_chain_file(options_.cert_file);
    impl_->tls.use_private_key_file(options_.key_file, asio::ssl::context::pem);
    SSL_CTX* ctx = impl_->tls.native_handle();
    // 0 leaves the library's own upper limit in place.
    if (options_.max_tls_version != 0) SSL_CTX_set_max_proto_version(ctx, options_.max_tls_version);
    SSL_CTX_set_alpn_select_cb(
        ctx,
        [](SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
           void*) -> int {
          auto* connection = static_cast<Connection*>(SSL_get_ex_data(ssl, connection_slot()));
          bool http11 = false;
          // The offer is a run of length-prefixed names. For 2 "h2" 8 "http/1.1", i goes 0, 3, 12:
          // the second name starts at byte 4 and the list ends at 12. The loop goes on after a
          // match so that the whole offer is recorded.
          for (unsigned i = 0; i < inlen;) {
            const unsigned len = in[i];
            // A length that runs past the end of the list stops the parse before any byte beyond
            // it is read.
            if (i + 1 + len > inlen) break;
            std::string proto(reinterpret_cast<const char*>(in + i + 1), len);
            if (proto == "http/1.1") {
              http11 = true;
              *out = in + i + 1;
              *outlen = static_cast<unsigned char>(len);
            }
            if (connection != nullptr) connection->alpn.push_back(std::move(proto));
            i += 1 + len;
          }
          // NOACK lets the handshake go on with no protocol agreed, so a client that offers just
          // h2 still connects.
          return http11 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
        },
        nullptr);
  }
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options_.port);
  impl_->acceptor.open(endpoint.protocol());
  // Has to be set before bind(). It lets a fixed port be bound again while old connections on it
  // linger in TIME_WAIT.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read back from the socket, since options_.port may be 0, which asks the system for a free
  // port.
  port_ = impl_->acceptor.local_endpoint().port();
  // Started last, because accept_loop() uses the listening acceptor at once.
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() { stop(); }

std::string HttpsServer::url(std::string_view host, std::string_view path_and_query) const {
  return std::string(options_.tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
         std::string(path_and_query);
}

void HttpsServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

// Replaces an earlier handler for the same path. Routes are looked up per request, so a change
// also affects connections already open.
void HttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void HttpsServer::route(const std::string& path, Response response) {
  // The handler keeps the response and returns a fresh copy on each call, so the route can answer
  // repeatedly.
  route(path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> HttpsServer::requests_for(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path() == path) out.push_back(r);
  }
  return out;
}

// Counts connections accepted so far, closed ones included, since entries are not removed. A test
// can tell reuse from reconnecting by it.
std::size_t HttpsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// A request counts once its head and body are read, before its response is sent. Returns false if
// the timeout passes first.
bool HttpsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Returns false if the server is stopping, and the caller must then give up. A notification for a
// new request doesn't shorten the delay, because the predicate tests just the stop flag.
bool HttpsServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, delay, [&] { return stopping_; });
  return !stopping_;
}

void HttpsServer::stop() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !acceptor_thread_.joinable()) return;
    stopping_ = true;
    // This copy is complete: accept_loop() adds connections under the same mutex and adds none
    // once stopping_ is set.
    connections = connections_;
  }
  // Wakes threads in pause() or in a stall. They wait on changed_, not on a socket, so interrupt()
  // alone would not free them.
  changed_.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Joined before the acceptor is closed, so the thread never uses a closed descriptor.
  if (acceptor_thread_.joinable()) acceptor_thread_.join();
  asio::error_code ec;
  impl_->acceptor.close(ec);
  for (auto& c : connections) c->interrupt();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // The mutex must be free here, since serving threads take it on their way out.
  for (auto& t : threads) t.join();
  // Closes connections whose thread returned without doing so, as after a stall. It waits for the
  // joins so that no thread is still using the TLS stream.
  for (auto& c : connections) c->close_clean();
}

void HttpsServer::accept_loop() {
  for (;;) {
    auto connection = std::make_shared<Connection>(impl_->io);
    asio::error_code ec;
    impl_->acceptor.accept(connection->socket, ec);
    // Taken after the blocking accept, so requests and stop() are not held up. Checking the flag
    // and registering under one lock keeps a late connection from escaping stop().
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (!ec) connection->socket.close(ec);
      return;
    }
    if (ec) continue;
    // The position in connections_, from 0. It is copied into each request to show which
    // connection carried it.
    connection->index = connections_.size();
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { serve(connection); });
  }
}

void HttpsServer::serve(std::shared_ptr<Connection> c) {
  if (options_.accept_only) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
    return;
  }
  std::string tls_version;
  std::string sni;
  if (options_.tls) {
    c->tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(c->socket, impl_->tls);
    SSL_set_ex_data(c->tls->native_handle(), connection_slot(), c.get());
    asio::error_code ec;
    c->tls->handshake(asio::ssl::stream_base::server, ec);
    if (ec) {
      c->reset();
      return;
    }
    tls_version = SSL_get_version(c->tls->native_handle());
    if (const char* name = SSL_get_servername(c->tls->native_handle(), TLSEXT_NAMETYPE_host_name)) sni = name;
  }

  std::string buffer;
  char chunk[16384];
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      asio::error_code ec;
      const std::size_t n = c->read_some(chunk, sizeof chunk, ec);
      if (ec || buffer.size() > kMaxHead) {
        c->close_clean();
        return;
      }
      buffer.append(chunk, n);
    }
    RecordedRequest request;
    request.raw_head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    request.tls_version = tls_version;
    request.alpn_offered = c->alpn;
    request.sni = sni;
    request.connection = c->index;

    std::string_view head(request.raw_head);
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    if (sp1 != std::string_view::npos && sp2 != sp1) {
      request.method = request_line.substr(0, sp1);
      request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      request.version = request_line.substr(sp2 + 1);
    }
    head.remove_prefix(line_end + 2);
    while ((line_end = head.find("\r\n")) != 0 && line_end != std::string_view::npos) {
      const std::string_view line = head.substr(0, line_end);
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        request.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
      }
      head.remove_prefix(line_end + 2);
    }
    // A request body, if any, is read and dropped.
    if (const auto length = request.header("Content-Length")) {
      std::size_t remaining = std::stoul(*length);
      const std::size_t have = std::min(remaining, buffer.size());
      buffer.erase(0, have);
      remaining -= have;
      while (remaining > 0) {
        asio::error_code ec;
        const std::size_t n = c->read_some(chunk, std::min(remaining, sizeof chunk), ec);
        if (ec) {
          c->close_clean();
          return;
        }
        remaining -= n;
      }
    }
    const bool client_closes = request.header("Connection").has_value() &&
                               iequals(*request.header("Connection"), "close");

    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto it = routes_.find(request.path());
      if (it != routes_.end()) handler = it->second;
      else if (fallback_) handler = fallback_;
    }
    changed_.notify_all();
    const Response response = handler ? handler(request) : Response::text(404, "not found");

    if (response.head_delay.count() > 0 && !pause(response.head_delay)) return;
    using Fault = Response::Fault;
    switch (response.fault) {
      case Fault::StallBeforeHead: {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_; });
        return;
      }
      case Fault::ResetBeforeHead: c->reset(); return;
      case Fault::CloseBeforeHead: c->close_clean(); return;
      default: break;
    }
    if (response.raw) {
      c->write_all(*response.raw);
      c->close_clean();
      return;
    }

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      (response.reason.empty() ? std::string(reason_phrase(response.status)) : response.reason) +
                      "\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    const bool no_body_status = response.status == 204 || response.status == 304;
    using Framing = Response::Framing;
    if (response.framing == Framing::Chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (response.framing == Framing::Close) {
      out += "Connection: close\r\n";
    } else if (response.announced_length) {
      out += "Content-Length: " + std::to_string(*response.announced_length) + "\r\n";
    } else if (!no_body_status) {
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    // Endless or long heads go out line by line.
    auto send_lines = [&](const std::function<std::optional<std::string>(std::size_t)>& source) {
      for (std::size_t i = 0;; ++i) {
        const auto line = source(i);
        if (!line) return true;
        if (!c->write_all(*line + "\r\n")) return false;
      }
    };
    if (response.header_source) {
      if (!c->write_all(out) || !send_lines(response.header_source)) {
        c->close_clean();
        return;
      }
      out.clear();
    }
    out += "\r\n";
    if (!c->write_all(out)) {
      c->close_clean();
      return;
    }
    if (response.fault == Fault::StallAfterHead) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
      return;
    }

    auto send_piece = [&](std::string_view piece) {
      if (response.piece_delay.count() > 0 && !pause(response.piece_delay)) return false;
      if (piece.empty()) return true;
      if (response.framing == Framing::Chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        return c->write_all(std::string(size) + std::string(piece) + "\r\n");
      }
      return c->write_all(piece);
    };
    bool sent = true;
    std::uint64_t body_bytes = 0;
    if (response.body_source) {
      for (std::size_t i = 0; sent; ++i) {
        const auto piece = response.body_source(i);
        if (!piece) break;
        sent = send_piece(*piece);
        body_bytes += piece->size();
      }
    } else {
      const std::string_view body(response.body);
      const std::size_t step = response.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : response.piece_size;
      for (std::size_t at = 0; sent && at < body.size(); at += step) sent = send_piece(body.substr(at, step));
      body_bytes = body.size();
    }
    if (!sent) {
      c->close_clean();
      return;
    }
    if (response.framing == Framing::Chunked && response.trailer_source) {
      if (!c->write_all("0\r\n") || !send_lines(response.trailer_source) || !c->write_all("\r\n")) {
        c->close_clean();
        return;
      }
    } else if (response.framing == Framing::Chunked && !c->write_all("0\r\n\r\n")) {
      c->close_clean();
      return;
    }
    if (response.fault == Fault::ResetAfterBody) {
      // A reset drops what the peer has not read yet; give it time to read first.
      pause(std::chrono::milliseconds(300));
      c->reset();
      return;
    }
    const bool truncated = response.framing == Framing::Length && response.announced_length &&
                           *response.announced_length != body_bytes;
    if (response.framing == Framing::Close || truncated || client_closes) {
      c->close_clean();
      return;
    }
  }
}

}  // namespace parlour::test
