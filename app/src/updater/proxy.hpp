// Which proxy the updater's HTTP client uses. The system's proxy
// configuration is read from the environment by our own rules, and the
// result is always handed to the client explicitly, so the HTTP library
// never consults the environment itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace parlour::updater {

// Reads one environment variable: nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_environment();

struct SystemProxy {
  std::optional<std::string> http;   // proxy for http:// addresses
  std::optional<std::string> https;  // proxy for https:// addresses
  std::string no_proxy;              // hosts that bypass the proxy, as configured
};

// The system proxy configuration:
// - with REQUEST_METHOD set (a CGI environment, where HTTP_PROXY may come
//   from a request header), no proxy at all;
// - HTTPS_PROXY / https_proxy for https, HTTP_PROXY / http_proxy for http,
//   then ALL_PROXY / all_proxy for both when the specific one gives nothing;
//   NO_PROXY / no_proxy for the bypass list;
// - the upper-case name first, the lower-case one only when the upper-case
//   one is unset or not UTF-8; an empty or unusable value gives nothing.
SystemProxy discover_system_proxy(const EnvLookup& env);

// A proxy address as the client takes it: a URL with the scheme http, https,
// socks4, socks4a, socks5 or socks5h and a host. A text without "://" is
// read as http. Nothing when the address is not usable.
std::optional<std::string> proxy_address(std::string_view text);
std::optional<std::string> proxy_address(const url::Url& address);

}  // namespace parlour::updater
