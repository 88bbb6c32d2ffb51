/*
 * Approves an address only when it parses, uses https and has a host that is_approved_host
 * accepts; both overloads share that test.
 */
#include "portal/navigation.hpp"

#include "portal/caller.hpp"

namespace parlour::portal {

bool is_approved_navigation(const url::Url& url) {
  if (url.scheme != "https") return false;
  if (!url.host) return false;
  return is_approved_host(*url.host);
}

bool is_approved_navigation(const std::string& url) {
  auto parsed = url::parse(url);
  return parsed.ok() && is_approved_navigation(*parsed);
}

}  // namespace parlour::portal
