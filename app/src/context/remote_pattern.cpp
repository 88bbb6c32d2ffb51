/*
 * Parses an address pattern into scheme, host and path glob, and matches such a glob against a
 * path. The parser refuses what it does not accept instead of normalising it, so upper case in
 * scheme or host is an error. The matcher walks the glob once and carries the set of path prefixes
 * matched so far, so several stars need no backtracking.
 */
#include "context/remote_pattern.hpp"

#include <vector>

namespace parlour::context {

namespace {

bool scheme_char(char c, bool first) {
  if (c >= 'a' && c <= 'z') return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

Result<RemotePattern> parse_remote_pattern(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return Error{"invalid address pattern \"" + std::string(text) + "\": " + why};
  };
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("missing scheme");
  RemotePattern p;
  p.scheme = std::string(text.substr(0, sep));
  for (std::size_t i = 0; i < p.scheme.size(); ++i) {
    if (!scheme_char(p.scheme[i], i == 0)) return fail("scheme must be lower-case letters, digits, '+', '-' or '.'");
  }
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (host.empty()) return fail("missing host");
  for (char c : host) {
    // Tested ahead of host_char, which would refuse the colon too but with the less helpful
    // message.
    if (c == ':') return fail("a port is not allowed");
    if (!host_char(c)) return fail("host must be a lower-case DNS name");
  }
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return fail("host has an empty label");
  }
  p.host = std::string(host);
  p.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // A "?" or "#" before the first slash has already failed as a host character, so only the path
  // is searched.
  if (p.path.find_first_of("?#") != std::string::npos) return fail("a query or fragment is not allowed");
  return p;
}

bool path_glob_match(std::string_view glob, std::string_view path) {
  // reach[j]: the glob prefix consumed so far matches path[0, j).
  std::vector<char> reach(path.size() + 1, 0), next(path.size() + 1, 0);
  reach[0] = 1;
  for (std::size_t g = 0; g < glob.size();) {
    std::fill(next.begin(), next.end(), 0);
    // With path "/a/b/c", the glob "/a/" leaves only reach[3] set. A following "*" sets 3 and 4
    // and stops at the slash, so the end (6) is not reached; "**" sets 3 to 6 and matches.
    if (glob[g] == '*') {
      bool any = g + 1 < glob.size() && glob[g + 1] == '*';
      for (std::size_t j = 0; j <= path.size(); ++j) {
        if (!reach[j]) continue;
        next[j] = 1;
        for (std::size_t k = j; k < path.size() && (any || path[k] != '/'); ++k) next[k + 1] = 1;
      }
      g += any ? 2 : 1;
    } else {
      for (std::size_t j = 0; j < path.size(); ++j) {
        if (reach[j] && path[j] == glob[g]) next[j + 1] = 1;
      }
      g += 1;
    }
    reach.swap(next);
  }
  return reach[path.size()] != 0;
}

}  // namespace parlour::context
