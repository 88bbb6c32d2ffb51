#include "updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <utility>

#include "updater/error.hpp"

namespace parlour::updater {
namespace {

using Clock = std::chrono::steady_clock;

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
  list.release();
  list.reset(next);
  return true;
}

// What one transfer has seen so far; the callbacks run on the calling thread.
struct Transfer {
  CURL* curl = nullptr;
  std::chrono::milliseconds silence_limit{};
  std::uint64_t body_limit = 0;
  std::vector<std::uint8_t> body;
  Clock::time_point last_activity = Clock::now();
  bool head_done = false;        // the final head has arrived
  long status = 0;
  bool block_has_location = false;
  bool redirect_pending = false;  // the last head was a redirect being followed
  std::string head_url;           // the address that answered the last head
  bool status_refused = false;    // stopped at a non-2xx head
  bool silent = false;
};

// Ends the head of the final response; false when its status is refused.
bool finish_head(Transfer& t) {
  t.head_done = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status < 200 || t.status > 299) {
    t.status_refused = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.head_done) return length;  // trailers
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    t.block_has_location = false;
    t.redirect_pending = false;
    char* address = nullptr;
    if (curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &address) == CURLE_OK && address != nullptr) {
      try {
        t.head_url = address;
      } catch (...) {  // std::bad_alloc, which must not cross into C
        return 0;
      }
    }
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return length;  // interim
    if (followed_redirect(code) && t.block_has_location) {
      t.redirect_pending = true;
      return length;
    }
    return finish_head(t) ? length : 0;
  }
  if (istarts_with(line, "location:")) t.block_has_location = true;
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (!t.head_done && !finish_head(t)) return 0;
  if (t.status_refused) return 0;
  if (length > t.body_limit - std::min<std::uint64_t>(t.body_limit, t.body.size())) return 0;
  try {
    t.body.insert(t.body.end(), data, data + length);
  } catch (...) {  // std::bad_alloc, which must not cross into C
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  if (Clock::now() - t.last_activity >= t.silence_limit) {
    t.silent = true;
    return 1;
  }
  return 0;
}

template <class T>
bool set(CURL* curl, CURLoption option, T value) {
  return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

Error builder_error() { return Error{http_client_text(kHttpBuilderError)}; }

}  // namespace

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
            set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(curl, CURLOPT_FOLLOWLOCATION, 1L) &&
            set(curl, CURLOPT_MAXREDIRS, 10L) && set(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) &&
            set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)) &&
            set(curl, CURLOPT_SSL_VERIFYPEER, verify) && set(curl, CURLOPT_SSL_VERIFYHOST, verify * 2) &&
            set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
            set(curl, CURLOPT_USERAGENT, settings.user_agent.c_str()) &&
            set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(curl, CURLOPT_TCP_KEEPALIVE, 1L) &&
            set(curl, CURLOPT_PATH_AS_IS, 1L) && set(curl, CURLOPT_FAILONERROR, 0L) &&
            set(curl, CURLOPT_NOPROGRESS, 0L) &&
            set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.silence_limit.count())) &&
            set(curl, CURLOPT_TIMEOUT_MS, settings.timeout ? static_cast<long>(settings.timeout->count()) : 0L);
  if (ok && !settings.ca_file.empty()) {
    ok = set(curl, CURLOPT_CAINFO, settings.ca_file.c_str()) &&
         set(curl, CURLOPT_PROXY_CAINFO, settings.ca_file.c_str());
  }
  if (!ok) return builder_error();
  client.settings_ = std::move(settings);
  return client;
}

HttpResponse HttpClient::get(const url::Url& address, const HeaderList& headers) {
  HttpResponse response;
  response.url = address.href();
  auto* curl = static_cast<CURL*>(curl_);

  Slist header_list;
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) {
      response.outcome = HttpResponse::Outcome::BuildFailed;
      return response;
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(header_list, value.empty() ? name + ";" : name + ": " + value)) {
      response.outcome = HttpResponse::Outcome::BuildFailed;
      return response;
    }
  }
  Slist resolve_list;
  for (const auto& entry : settings_.resolve) {
    if (!append(resolve_list, entry)) {
      response.outcome = HttpResponse::Outcome::BuildFailed;
      return response;
    }
  }

  const auto& proxy = address.scheme == "https" ? proxy_.https : proxy_.http;
  Transfer t;
  t.curl = curl;
  t.silence_limit = settings_.silence_limit;
  t.body_limit = settings_.body_limit;
  const bool ok = set(curl, CURLOPT_URL, response.url.c_str()) && set(curl, CURLOPT_HTTPGET, 1L) &&
                  set(curl, CURLOPT_HTTPHEADER, header_list.get()) &&
                  set(curl, CURLOPT_RESOLVE, resolve_list.get()) &&
                  // Always explicit: "" keeps libcurl from reading the environment.
                  set(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "") &&
                  set(curl, CURLOPT_NOPROXY, proxy ? proxy_.no_proxy.c_str() : "") &&
                  set(curl, CURLOPT_HEADERFUNCTION, &on_header) && set(curl, CURLOPT_HEADERDATA, &t) &&
                  set(curl, CURLOPT_WRITEFUNCTION, &on_body) && set(curl, CURLOPT_WRITEDATA, &t) &&
                  set(curl, CURLOPT_XFERINFOFUNCTION, &on_progress) && set(curl, CURLOPT_XFERINFODATA, &t);
  if (!ok) {
    response.outcome = HttpResponse::Outcome::BuildFailed;
    return response;
  }

  t.last_activity = Clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  // Nothing that points into this frame stays behind in the handle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);

  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.url = normalised_url(effective);
  }

  using Outcome = HttpResponse::Outcome;
  if (rc == CURLE_OK) {
    if (!t.head_done) finish_head(t);
    response.outcome = t.status_refused ? Outcome::Status : Outcome::Complete;
  } else if (t.status_refused) {
    response.outcome = Outcome::Status;
  } else if (t.head_done) {
    response.outcome = Outcome::BodyFailed;
  } else if (t.redirect_pending && !t.silent &&
             (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)) {
    // Named by the address whose redirect could not be followed.
    response.outcome = Outcome::RedirectFailed;
    if (!t.head_url.empty()) response.url = normalised_url(t.head_url);
  } else {
    response.outcome = Outcome::SendFailed;
  }
  response.status = static_cast<int>(t.status);
  if (response.outcome == Outcome::Complete) response.body = std::move(t.body);
  return response;
}

}  // namespace parlour::updater
