// The updater's one HTTP client configuration, over libcurl: the system CA
// store with peer and host verified, TLS 1.2 or later, HTTP/1.1, http and
// https only (requests and redirects), at most 10 redirects, no content
// decoding, and the proxy always set explicitly, chosen for each address of
// a redirect chain by that address's scheme. A transfer runs on the shared
// transfer engine, not on the calling thread, and always settles: it fails
// when nothing arrives for `silence_limit`, when the body grows past
// `body_limit` (or announces that it will), and when a response's head and
// trailers pass `kHeadSizeLimit`.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/task.hpp"
#include "updater/proxy.hpp"
#include "updater/refused_resume.hpp"
#include "updater/settings.hpp"
#include "url/url.hpp"

namespace parlour::updater {

// The User-Agent of every updater request: the component's name and version.
inline constexpr std::string_view kUserAgent = "parlour-updater/1.0.0";
inline constexpr std::chrono::milliseconds kSilenceLimit{60'000};
inline constexpr std::uint64_t kDescriptionSizeLimit = std::uint64_t{1} << 20;  // 1 MiB
inline constexpr std::uint64_t kPackageSizeLimit = std::uint64_t{1} << 30;      // 1 GiB
// The head of each response, interim heads and trailers included, fails past this.
inline constexpr std::uint64_t kHeadSizeLimit = std::uint64_t{64} << 10;  // 64 KiB

struct HttpClientSettings {
  std::string user_agent{kUserAgent};
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;  // refused unless accept_invalid_certs
  std::optional<std::chrono::milliseconds> timeout;
  bool no_proxy = false;            // no proxy at all, the system's included
  std::optional<url::Url> proxy;    // every request through this one
  // A transfer that receives nothing for this long fails.
  std::chrono::milliseconds silence_limit = kSilenceLimit;
  // A response body larger than this fails.
  std::uint64_t body_limit = kPackageSizeLimit;

  // Test seam, reachable only through a client hook, which production never
  // sets: an extra CA file, names mapped to loopback ("host:port:127.0.0.1"),
  // and the environment that proxy discovery reads (empty: the process's).
  std::string ca_file;
  std::vector<std::string> resolve;
  EnvLookup environment;
};

struct HttpResponse {
  enum class Outcome {
    BuildFailed,     // the request could not be set up (bad header)
    SendFailed,      // no final head: connection, proxy, TLS, certificate, silence
    RedirectFailed,  // too many redirects, or one the client may not follow
    Status,          // the final head's status is outside 200-299; body not read
    BodyFailed,      // a 2xx head, then the body broke off, stalled or was too large
    Complete,        // a 2xx head and the whole body
  };
  // The bound that a SendFailed or BodyFailed response passed, if any.
  enum class Overrun {
    None,
    Head,      // the head (SendFailed)
    Trailers,  // the head and trailers together (BodyFailed)
    Body,      // the body, received or announced (BodyFailed)
  };
  Outcome outcome = Outcome::SendFailed;
  int status = 0;                  // of the final head, when one arrived
  std::string url;                 // the last URL requested, normalised
  std::vector<std::uint8_t> body;  // Complete only
  Overrun overrun = Overrun::None;
  std::uint64_t bound = 0;  // the bound passed, in bytes
};

// What a response passed, for the end of an error text: ": <body_name> is
// larger than 1 GiB", ": the response head is larger than 64 KiB", ...; empty
// when it passed no bound.
std::string overrun_text(const HttpResponse& response, std::string_view body_name);

class Fetch;

// One GET in flight, to be awaited once: the awaiting coroutine is resumed
// through the executor it was given when the response has settled, never on
// the transfer thread. Should the executor refuse the resumption, the
// transfer engine offers it again until it is taken.
class HttpGet : private RefusedResume {
 public:
  HttpGet(HttpGet&&) noexcept;
  HttpGet& operator=(HttpGet&&) noexcept;
  ~HttpGet();

  bool await_ready() const noexcept { return fetch_ == nullptr; }
  void await_suspend(std::coroutine_handle<> awaiting);
  HttpResponse await_resume() noexcept { return std::move(response_); }

 private:
  friend class HttpClient;
  friend class Fetch;
  HttpGet() = default;
  // On the transfer thread: keeps the settled response and has the awaiting
  // coroutine resumed through its executor, now or, when the executor
  // refuses, once it takes the resumption.
  void settle(HttpResponse response) noexcept;
  bool offer() noexcept override;

  std::unique_ptr<Fetch> fetch_;  // none: settled before it was sent
  Executor resume_;
  std::coroutine_handle<> awaiting_;
  HttpResponse response_;
};

class HttpClient {
 public:
  // Fails with the client's text ("builder error") when the settings cannot
  // be used: an unusable proxy address, or invalid host names accepted
  // without invalid certificates.
  static Result<HttpClient> build(HttpClientSettings settings);

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // One GET with no body, run by the transfer engine; `resume` resumes the
  // awaiting coroutine (without one, the request is not built). Redirects are followed, at most 10, to http and https
  // addresses only, each through the proxy for its own scheme; the body is
  // read only after a 2xx head.
  HttpGet get(const url::Url& address, const HeaderList& headers, Executor resume);

 private:
  HttpClient() = default;
  void* curl_ = nullptr;  // the settings every request starts from
  HttpClientSettings settings_;
  SystemProxy proxy_;  // resolved when the client is built
};

// The settings of an updater client, applied in order: the defaults (with
// `body_limit`), the User-Agent, the two certificate flags, the request
// timeout, the no-proxy flag or else the proxy address, and the client hook.
HttpClientSettings updater_client_settings(const UpdaterSettings& settings,
                                           const std::optional<std::chrono::milliseconds>& timeout,
                                           bool no_proxy, const std::optional<url::Url>& proxy,
                                           const std::function<void(HttpClientSettings&)>* hook,
                                           std::uint64_t body_limit);

// `headers` with "Accept: <accept>" added unless one is there already
// (names compared without regard to letter case).
HeaderList with_default_accept(HeaderList headers, std::string_view accept);

// An address text in its normalised form: parsed and serialised again, or
// unchanged when it does not parse.
std::string normalised_url(std::string_view text);

}  // namespace parlour::updater
