// The one URL parser of the program: the WHATWG basic URL parser (special and
// non-special schemes), with domain-to-ASCII through ICU's UTS #46, as the web
// engine reads hosts. Every place that reads an address (access check, caller
// checks, navigation filter, page commands, updater) uses it, so they all see
// the same host for the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace parlour::url {

struct Url {
  std::string scheme;                   // lower-case, no ':'
  std::string username, password;       // percent-encoded as serialized
  std::optional<std::string> host;      // serialized host: domain (ASCII lower-case / punycode),
                                        // IPv4 dotted, IPv6 in [brackets]; may be empty for
                                        // file and non-special schemes
  std::optional<std::uint16_t> port;    // nullopt when absent or the scheme's default
  std::string path;                     // serialized path ("/" for special schemes with empty path)
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  // An opaque path ("about:blank", "data:...", "mailto:x") instead of a list of segments.
  bool opaque_path() const;
  std::string href() const;               // WHATWG serialization
  // "scheme://host[:port]" for http/https/ws/wss/ftp; for blob, the origin of the
  // http(s) URL in its path; "null" otherwise.
  std::string origin() const;
  std::uint16_t port_or_default() const;  // 0 if the scheme has no default port
};

// Parses `input` (UTF-8; invalid sequences read as U+FFFD) against an optional
// base. Failure texts: "empty host", "invalid international domain name",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "relative URL without a base",
// "relative URL with a cannot-be-a-base base",
// "URLs more than 4 GB are not supported".
parlour::Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme (80, 443, 21), nullopt for file and
// non-special schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Percent-decodes bytes: every "%" followed by two hex digits becomes that
// byte; anything else, a lone "%" included, is kept as it is.
std::string percent_decode(std::string_view input);

}  // namespace parlour::url
