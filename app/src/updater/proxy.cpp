/*
 * Works out proxy addresses from environment variables read through an EnvLookup, which lets a
 * caller supply its own. Each value goes from the upper-case and lower-case pair through URL
 * parsing to the scheme and host check, and whatever fails on the way counts as no proxy.
 */
#include "updater/proxy.hpp"

#include <array>
#include <cstdlib>

#include "updater/signature.hpp"

namespace parlour::updater {
namespace {

// The upper-case variable, else the lower-case one; a value that is not
// UTF-8 counts as unset.
std::optional<std::string> read_pair(const EnvLookup& env, const char* upper, const char* lower) {
  // An empty upper-case value is still returned, so it hides the lower-case one.
  if (auto value = env(upper); value && is_valid_utf8(*value)) return value;
  if (auto value = env(lower); value && is_valid_utf8(*value)) return value;
  return std::nullopt;
}

std::optional<std::string> proxy_from_pair(const EnvLookup& env, const char* upper, const char* lower) {
  auto value = read_pair(env, upper, lower);
  if (!value || value->empty()) return std::nullopt;
  return proxy_address(*value);
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> proxy_address(const url::Url& address) {
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",   "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (auto scheme : kSchemes) known = known || address.scheme == scheme;
  // A URL of another scheme, such as ftp, or one without a host is refused here.
  if (!known || !address.host || address.host->empty()) return std::nullopt;
  return address.href();
}

std::optional<std::string> proxy_address(std::string_view text) {
  std::string full(text);
  if (full.find("://") == std::string::npos) full = "http://" + full;
  auto parsed = url::parse(full);
  if (!parsed) return std::nullopt;
  return proxy_address(*parsed);
}

SystemProxy discover_system_proxy(const EnvLookup& env) {
  SystemProxy proxy;
  if (env("REQUEST_METHOD")) return proxy;
  auto all = proxy_from_pair(env, "ALL_PROXY", "all_proxy");
  proxy.https = proxy_from_pair(env, "HTTPS_PROXY", "https_proxy");
  // The fallback also applies when HTTPS_PROXY is set but empty or unusable, so such a value
  // doesn't switch off ALL_PROXY.
  if (!proxy.https) proxy.https = all;
  proxy.http = proxy_from_pair(env, "HTTP_PROXY", "http_proxy");
  if (!proxy.http) proxy.http = all;
  if (auto bypass = read_pair(env, "NO_PROXY", "no_proxy")) proxy.no_proxy = *bypass;
  return proxy;
}

}  // namespace parlour::updater
