#include "updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <memory>
#include <new>
#include <utility>

#include "updater/error.hpp"
#include "updater/transfer_engine.hpp"

namespace parlour::updater {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// RFC 9110 token characters.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The statuses whose Location the client follows; any other status is final.
bool followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  static_cast<void>(list.release());  // `next` is the same list, longer
  list.reset(next);
  return true;
}

// Redirects followed in a row; the next redirect answer fails the request.
constexpr int kMaxRedirects = 10;

// A header line's value: after the colon, without surrounding blanks and the line end.
std::string_view header_value(std::string_view line) {
  line.remove_prefix(std::min(line.find(':') + 1, line.size()));
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// Headers that go only to the first address's scheme, host and port, as
// libcurl's own redirect following would send them.
bool first_origin_only(std::string_view name) {
  return iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "host");
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

template <class T>
bool set(CURL* curl, CURLoption option, T value) {
  return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

Error builder_error() { return Error{http_client_text(kHttpBuilderError)}; }

}  // namespace

std::string overrun_text(const HttpResponse& response, std::string_view body_name) {
  using Overrun = HttpResponse::Overrun;
  std::string text;
  switch (response.overrun) {
    case Overrun::None:
      return text;
    case Overrun::Head:
      text = ": the response head is larger than ";
      break;
    case Overrun::Trailers:
      text = ": the response head and trailers are larger than ";
      break;
    case Overrun::Body:
      text = ": ";
      text += body_name;
      text += " is larger than ";
      break;
  }
  text += size_text(response.bound);
  return text;
}

std::string normalised_url(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed ? parsed->href() : std::string(text);
}

HeaderList with_default_accept(HeaderList headers, std::string_view accept) {
  const bool has_accept =
      std::any_of(headers.begin(), headers.end(), [](const auto& h) { return iequals(h.first, "accept"); });
  if (!has_accept) headers.emplace_back("Accept", std::string(accept));
  return headers;
}

HttpClientSettings updater_client_settings(const UpdaterSettings& settings,
                                           const std::optional<std::chrono::milliseconds>& timeout,
                                           bool no_proxy, const std::optional<url::Url>& proxy,
                                           const std::function<void(HttpClientSettings&)>* hook,
                                           std::uint64_t body_limit) {
  HttpClientSettings s;
  s.body_limit = body_limit;
  s.user_agent = std::string(kUserAgent);
  s.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  s.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  s.timeout = timeout;
  if (no_proxy) {
    s.no_proxy = true;
  } else if (proxy) {
    s.proxy = proxy;
  }
  if (hook != nullptr && *hook) (*hook)(s);
  return s;
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)),
      settings_(std::move(other.settings_)),
      proxy_(std::move(other.proxy_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = std::exchange(other.curl_, nullptr);
    settings_ = std::move(other.settings_);
    proxy_ = std::move(other.proxy_);
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

Result<HttpClient> HttpClient::build(HttpClientSettings settings) {
  if (settings.accept_invalid_hostnames && !settings.accept_invalid_certs) return builder_error();
  HttpClient client;
  if (settings.no_proxy) {
    // No proxy, and no discovery.
  } else if (settings.proxy) {
    auto address = proxy_address(*settings.proxy);
    if (!address) return builder_error();
    client.proxy_.http = address;
    client.proxy_.https = address;
  } else {
    client.proxy_ = discover_system_proxy(settings.environment ? settings.environment : process_environment());
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return builder_error();
  client.curl_ = curl;
  const long verify = settings.accept_invalid_certs ? 0L : 1L;
  bool ok = set(curl, CURLOPT_NOSIGNAL, 1L) && set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
            // Redirects are followed hop by hop by the fetch itself.
            set(curl, CURLOPT_FOLLOWLOCATION, 0L) &&
            set(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) &&
            set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)) &&
            set(curl, CURLOPT_SSL_VERIFYPEER, verify) && set(curl, CURLOPT_SSL_VERIFYHOST, verify * 2) &&
            set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
            set(curl, CURLOPT_USERAGENT, settings.user_agent.c_str()) &&
            set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(curl, CURLOPT_TCP_KEEPALIVE, 1L) &&
            set(curl, CURLOPT_PATH_AS_IS, 1L) && set(curl, CURLOPT_FAILONERROR, 0L) &&
            // A fresh connection for every request, never one kept from another.
            set(curl, CURLOPT_FRESH_CONNECT, 1L) && set(curl, CURLOPT_FORBID_REUSE, 1L) &&
            set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.silence_limit.count()));
  if (ok && !settings.ca_file.empty()) {
    ok = set(curl, CURLOPT_CAINFO, settings.ca_file.c_str()) &&
         set(curl, CURLOPT_PROXY_CAINFO, settings.ca_file.c_str());
  }
  if (!ok) return builder_error();
  client.settings_ = std::move(settings);
  return client;
}

namespace {

// ---- The steps of one GET ----

// Request: the caller's headers as two lists, one for the first address's
// origin and one, without the origin-bound headers, for any other.
class RequestHeaders {
 public:
  // False when a header is invalid or cannot be held.
  bool build(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
      if (!valid_header_name(name) || !valid_header_value(value)) return false;
      // "Name;" is libcurl's way to send a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!append(first_origin_, line)) return false;
      if (!first_origin_only(name) && !append(other_origins_, line)) return false;
    }
    return true;
  }

  curl_slist* for_hop(const url::Url& hop, const url::Url& first) const {
    return same_origin(hop, first) ? first_origin_.get() : other_origins_.get();
  }

 private:
  Slist first_origin_;
  Slist other_origins_;
};

// Proxy per hop: the proxy of the hop's own scheme, or none.
const std::optional<std::string>& proxy_for(const url::Url& hop, const SystemProxy& proxy) {
  return hop.scheme == "https" ? proxy.https : proxy.http;
}

// The time a hop may take: what is left before the deadline (at least
// 1 ms), or 0, libcurl's "no limit", without one.
long hop_timeout_ms(const std::optional<EngineTransfer::Clock::time_point>& deadline) {
  if (!deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - EngineTransfer::Clock::now()).count();
  return std::max<long>(1, static_cast<long>(left));
}

// Redirect decision: the chain of addresses from the first, and the
// Location of the head being read.
class RedirectChain {
 public:
  enum class Step { Followed, Refused, Failed };

  explicit RedirectChain(url::Url first) : first_(std::move(first)), current_(first_) {}

  const url::Url& first() const noexcept { return first_; }
  const url::Url& current() const noexcept { return current_; }

  // A new head begins (a status line): a Location seen before it is not its own.
  void head_started() noexcept {
    has_location_ = false;
    location_.clear();
  }

  // Notes a header line; false when it cannot be held.
  bool note_header(std::string_view line) noexcept {
    // The first Location with a value counts; an empty one is none, as for libcurl.
    if (has_location_ || !istarts_with(line, "location:") || header_value(line).empty()) return true;
    try {
      location_ = header_value(line);
    } catch (...) {  // std::bad_alloc, which must not cross into C
      return false;
    }
    has_location_ = true;
    return true;
  }

  // Whether a head with this status ends the hop as a redirect to follow.
  bool redirects(long code) const noexcept { return followed_redirect(code) && has_location_; }

  // Moves on to the address of the Location just read, unless the client
  // may not follow it (Refused) or the deadline has passed (Failed).
  Step advance(const std::optional<EngineTransfer::Clock::time_point>& deadline) noexcept {
    try {
      if (redirects_ == kMaxRedirects) return Step::Refused;
      auto next = url::parse(location_, &current_);
      if (!next || (next->scheme != "http" && next->scheme != "https")) return Step::Refused;
      if (deadline && EngineTransfer::Clock::now() >= *deadline) return Step::Failed;
      ++redirects_;
      current_ = std::move(next).value();
      head_started();
      return Step::Followed;
    } catch (...) {  // std::bad_alloc
      return Step::Failed;
    }
  }

 private:
  url::Url first_;
  url::Url current_;
  int redirects_ = 0;
  bool has_location_ = false;
  std::string location_;
};

// Body limit: the body of the final response, up to `limit` bytes. The
// buffer grows in powers of two up to the limit and never past it, so a body
// that reaches the limit has never held more than the limit.
class BoundedBody {
 public:
  enum class Append { Taken, TooLarge, NoMemory };

  explicit BoundedBody(std::uint64_t limit) : limit_(limit) {}

  std::uint64_t limit() const noexcept { return limit_; }

  Append append(const char* data, std::size_t length) noexcept {
    if (length > limit_ - std::min<std::uint64_t>(limit_, bytes_.size())) return Append::TooLarge;
    const std::uint64_t needed = bytes_.size() + length;
    try {
      if (needed > bytes_.capacity()) {
        constexpr std::uint64_t kFirstCapacity = std::uint64_t{64} << 10;
        const std::uint64_t doubled = std::bit_ceil(std::max(needed, kFirstCapacity));
        bytes_.reserve(static_cast<std::size_t>(std::min(limit_, doubled)));
      }
      bytes_.insert(bytes_.end(), data, data + length);
    } catch (...) {  // std::bad_alloc, which must not cross into C
      return Append::NoMemory;
    }
    return Append::Taken;
  }

  std::vector<std::uint8_t> take() noexcept { return std::move(bytes_); }

 private:
  std::uint64_t limit_;
  std::vector<std::uint8_t> bytes_;
};

// What a head says of its body's framing: an announced length, unless the
// body is chunked (the length then does not count).
class HeadFraming {
 public:
  void head_started() noexcept { *this = HeadFraming(); }

  void note_header(std::string_view line) noexcept {
    if (istarts_with(line, "transfer-encoding:")) {
      chunked_ = true;
    } else if (istarts_with(line, "content-length:")) {
      const std::string_view value = header_value(line);
      std::uint64_t length = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error == std::errc::result_out_of_range) {
        announced_ = UINT64_MAX;
      } else if (error == std::errc() && end == value.data() + value.size()) {
        announced_ = length;
      }
    }
  }

  // The body length announced, when the head fixes one.
  std::optional<std::uint64_t> announced_length() const noexcept {
    return chunked_ ? std::nullopt : announced_;
  }

 private:
  bool chunked_ = false;
  std::optional<std::uint64_t> announced_;
};

// Result: how a round that libcurl ended with `result` ends the request,
// when it was not a redirect to follow.
HttpResponse::Outcome final_outcome(int result, bool head_done, bool status_refused) noexcept {
  using Outcome = HttpResponse::Outcome;
  if (status_refused) return Outcome::Status;
  if (result == CURLE_OK) return Outcome::Complete;
  return head_done ? Outcome::BodyFailed : Outcome::SendFailed;
}

}  // namespace

// One GET, hop by hop: each redirect is followed here rather than by
// libcurl, so that every address gets the proxy of its own scheme. Runs on
// the transfer engine's thread once started; the callbacks run there too.
class Fetch final : public EngineTransfer {
 public:
  Fetch(CURL* curl, url::Url address, const HttpClientSettings& settings, const SystemProxy& proxy)
      : curl_(curl),
        chain_(std::move(address)),
        proxy_(proxy),
        silence_limit_(settings.silence_limit),
        body_(settings.body_limit) {
    if (settings.timeout) deadline_ = Clock::now() + *settings.timeout;
  }

  ~Fetch() override {
    curl_easy_cleanup(curl_);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }

  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  // Set up on the caller's thread; false when the request cannot be built.
  bool prepare(const HeaderList& headers, const std::vector<std::string>& resolve) {
    if (!headers_.build(headers)) return false;
    for (const auto& entry : resolve) {
      if (!append(resolve_, entry)) return false;
    }
    // A DNS cache of this request's own: nothing learnt, and no test mapping,
    // carries over to another request on the shared engine.
    share_ = curl_share_init();
    if (share_ == nullptr || curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) return false;
    return set(curl_, CURLOPT_SHARE, share_) && set(curl_, CURLOPT_HTTPGET, 1L) &&
           set(curl_, CURLOPT_RESOLVE, resolve_.get()) &&
           set(curl_, CURLOPT_HEADERFUNCTION, &Fetch::on_header) && set(curl_, CURLOPT_HEADERDATA, this) &&
           set(curl_, CURLOPT_WRITEFUNCTION, &Fetch::on_body) && set(curl_, CURLOPT_WRITEDATA, this) &&
           aim_at_current();
  }

  void awaited_by(HttpGet* waiter) noexcept { waiter_ = waiter; }

  CURL* handle() noexcept override { return curl_; }

  Clock::time_point stalled_at() const noexcept override { return last_activity_ + silence_limit_; }

  void abandoned(bool stalled) noexcept override {
    read_effective_url();
    using Outcome = HttpResponse::Outcome;
    settle(stalled && head_done_ ? Outcome::BodyFailed : Outcome::SendFailed);
  }

  bool round_done(int result) noexcept override {
    read_effective_url();
    if (redirect_pending_) {
      switch (chain_.advance(deadline_)) {
        case RedirectChain::Step::Followed:
          if (next_hop()) return true;
          settle(HttpResponse::Outcome::SendFailed);
          return false;
        case RedirectChain::Step::Refused:
          settle(HttpResponse::Outcome::RedirectFailed);
          return false;
        case RedirectChain::Step::Failed:
          settle(HttpResponse::Outcome::SendFailed);
          return false;
      }
    }
    if (result == CURLE_OK && !head_done_) finish_head();
    settle(final_outcome(result, head_done_, status_refused_));
    return false;
  }

 private:
  // Points the handle at the chain's current address, with its scheme's
  // proxy, its origin's headers and the time left.
  bool aim_at_current() {
    const url::Url& hop = chain_.current();
    address_text_ = hop.href();
    const auto& proxy = proxy_for(hop, proxy_);
    return set(curl_, CURLOPT_URL, address_text_.c_str()) &&
           // Always explicit: "" keeps libcurl from reading the environment.
           set(curl_, CURLOPT_PROXY, proxy ? proxy->c_str() : "") &&
           set(curl_, CURLOPT_NOPROXY, proxy ? proxy_.no_proxy.c_str() : "") &&
           set(curl_, CURLOPT_HTTPHEADER, headers_.for_hop(hop, chain_.first())) &&
           set(curl_, CURLOPT_TIMEOUT_MS, hop_timeout_ms(deadline_));
  }

  // Starts the next hop afresh at the chain's new address.
  bool next_hop() noexcept {
    head_done_ = false;
    status_ = 0;
    redirect_pending_ = false;
    head_bytes_ = 0;
    try {
      return aim_at_current();
    } catch (...) {  // std::bad_alloc
      return false;
    }
  }

  void read_effective_url() noexcept {
    char* effective = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) return;
    try {
      response_.url = normalised_url(effective);
    } catch (...) {  // std::bad_alloc: the address requested stands
    }
  }

  // Ends the head of the final response; false when its status is refused.
  bool finish_head() noexcept {
    head_done_ = true;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
    response_.status = static_cast<int>(status_);
    if (status_ < 200 || status_ > 299) {
      status_refused_ = true;
      return false;
    }
    return true;
  }

  // Head and trailer limit: counts a header line of this hop; false past the bound.
  bool count_head_line(std::size_t length) noexcept {
    if (length <= kHeadSizeLimit - std::min(kHeadSizeLimit, head_bytes_)) {
      head_bytes_ += length;
      return true;
    }
    overrun_ = head_done_ ? HttpResponse::Overrun::Trailers : HttpResponse::Overrun::Head;
    bound_ = kHeadSizeLimit;
    return false;
  }

  // A final 2xx head whose body is announced larger than the limit fails
  // before the body is read; a 204 has no body, whatever it announces.
  bool announced_body_fits() noexcept {
    const auto announced = framing_.announced_length();
    if (status_ == 204 || !announced || *announced <= body_.limit()) return true;
    overrun_ = HttpResponse::Overrun::Body;
    bound_ = body_.limit();
    return false;
  }

  // Reports the outcome, with the body when it is complete.
  void settle(HttpResponse::Outcome outcome) noexcept {
    using Outcome = HttpResponse::Outcome;
    response_.outcome = outcome;
    if (outcome == Outcome::SendFailed || outcome == Outcome::BodyFailed) {
      response_.overrun = overrun_;
      response_.bound = bound_;
    }
    if (outcome == HttpResponse::Outcome::Complete) response_.body = body_.take();
    if (waiter_ != nullptr) std::exchange(waiter_, nullptr)->settle(std::move(response_));
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto& f = *static_cast<Fetch*>(user);
    const size_t length = size * count;
    f.last_activity_ = Clock::now();
    if (!f.count_head_line(length)) return 0;
    if (f.head_done_) return length;  // trailers, within the bound
    const std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/") {
      f.chain_.head_started();
      f.framing_.head_started();
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(f.curl_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) return length;  // interim
      if (f.chain_.redirects(code)) {
        // Stop this hop at its head; the next one starts afresh.
        f.redirect_pending_ = true;
        return 0;
      }
      return f.finish_head() && f.announced_body_fits() ? length : 0;
    }
    f.framing_.note_header(line);
    return f.chain_.note_header(line) ? length : 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& f = *static_cast<Fetch*>(user);
    const size_t length = size * count;
    f.last_activity_ = Clock::now();
    if (!f.head_done_ && !f.finish_head()) return 0;
    if (f.status_refused_) return 0;
    switch (f.body_.append(data, length)) {
      case BoundedBody::Append::Taken:
        return length;
      case BoundedBody::Append::TooLarge:
        f.overrun_ = HttpResponse::Overrun::Body;
        f.bound_ = f.body_.limit();
        return 0;
      case BoundedBody::Append::NoMemory:
        return 0;
    }
    return 0;
  }

  CURL* curl_;
  CURLSH* share_ = nullptr;
  RequestHeaders headers_;
  Slist resolve_;
  RedirectChain chain_;
  std::string address_text_;
  SystemProxy proxy_;
  std::chrono::milliseconds silence_limit_;
  std::optional<Clock::time_point> deadline_;
  HttpGet* waiter_ = nullptr;

  Clock::time_point last_activity_ = Clock::now();
  bool head_done_ = false;  // the final head has arrived
  long status_ = 0;
  bool redirect_pending_ = false;  // this hop's head was a redirect to follow
  bool status_refused_ = false;    // stopped at a non-2xx head
  std::uint64_t head_bytes_ = 0;   // this hop's head lines and trailers
  HeadFraming framing_;
  BoundedBody body_;
  HttpResponse::Overrun overrun_ = HttpResponse::Overrun::None;
  std::uint64_t bound_ = 0;
  HttpResponse response_;
};

HttpGet::HttpGet(HttpGet&&) noexcept = default;
HttpGet& HttpGet::operator=(HttpGet&&) noexcept = default;
HttpGet::~HttpGet() = default;

void HttpGet::await_suspend(std::coroutine_handle<> awaiting) {
  awaiting_ = awaiting;
  fetch_->awaited_by(this);
  std::unique_ptr<EngineTransfer> transfer(fetch_.release());
  try {
    TransferEngine::shared().start(transfer);
  } catch (...) {
    fetch_.reset(static_cast<Fetch*>(transfer.release()));
    throw;  // the awaiting coroutine goes on with the exception
  }
  // From here the response may settle, and the coroutine resume, at any time.
}

void HttpGet::settle(HttpResponse response) noexcept {
  response_ = std::move(response);
  // Never resumed here: the rest of the coroutine (an install, say) must
  // not run on the transfer thread.
  if (!offer()) TransferEngine::shared().keep_offering(*this);
}

bool HttpGet::offer() noexcept {
  const std::coroutine_handle<> awaiting = awaiting_;
  try {
    // A copy: once posted, the coroutine may run and release this object.
    const Executor resume = resume_;
    resume([awaiting] { awaiting.resume(); });
    return true;
  } catch (...) {  // refused (std::bad_alloc, a closed queue): offered again later
    return false;
  }
}

HttpGet HttpClient::get(const url::Url& address, const HeaderList& headers, Executor resume) {
  HttpGet pending;
  pending.resume_ = std::move(resume);
  pending.response_.url = address.href();
  if (!pending.resume_) {
    pending.response_.outcome = HttpResponse::Outcome::BuildFailed;
    return pending;
  }
  CURL* curl = curl_easy_duphandle(static_cast<CURL*>(curl_));
  if (curl == nullptr) {
    pending.response_.outcome = HttpResponse::Outcome::BuildFailed;
    return pending;
  }
  std::unique_ptr<Fetch> fetch;
  try {
    fetch = std::make_unique<Fetch>(curl, address, settings_, proxy_);
  } catch (...) {
    curl_easy_cleanup(curl);
    throw;
  }
  if (!fetch->prepare(headers, settings_.resolve)) {
    pending.response_.outcome = HttpResponse::Outcome::BuildFailed;
    return pending;
  }
  pending.fetch_ = std::move(fetch);
  return pending;
}

}  // namespace parlour::updater
