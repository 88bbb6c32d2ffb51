/*
 * Decides whether a web view's call may run, from the command name, the caller's labels and the
 * address of the calling document. check_access settles the origin first, lets a matching denied
 * rule refuse outright, then gathers the allowed grants that fit both origin and label. No state
 * is kept between calls, and the grants handed back point into the caller's table, which must
 * outlive the decision.
 */
#include "context/access.hpp"

#include <fnmatch.h>

#include "context/assets.hpp"
#include "context/remote_pattern.hpp"
#include "url/url.hpp"

namespace parlour::context {

namespace {

// An empty pattern list matches no label. With no flags set, * in a pattern also matches a slash.
bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  for (const auto& pattern : patterns) {
    if (fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

bool remote_matches(const std::string& pattern_text, const url::Url& page) {
  auto pattern = parse_remote_pattern(pattern_text);
  if (!pattern) return false;  // the table's patterns are checked when the context is built
  return page.scheme == pattern->scheme && page.host && *page.host == pattern->host && !page.port &&
         path_glob_match(pattern->path, page.path);
}

}  // namespace

bool is_local_origin(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme == kLocalScheme && parsed->host && *parsed->host == kLocalHost && !parsed->port;
}

AccessDecision check_access(const CommandAccessTable& table, std::string_view command, std::string_view window_label,
                            std::string_view webview_label, const CallOrigin& origin) {
  const bool local = is_local_origin(origin.url);
  std::optional<url::Url> page;
  if (!local) {
    // An address that does not parse leaves page empty, so neither kind of origin matches and the
    // call ends in the refusal.
    if (auto parsed = url::parse(origin.url)) page = std::move(*parsed);
  }
  auto origin_matches = [&](const CommandGrant& grant) {
    if (std::holds_alternative<LocalOrigin>(grant.origin)) return local;
    return page.has_value() && remote_matches(std::get<RemoteOrigin>(grant.origin).pattern, *page);
  };
  auto applies = [&](const CommandGrant& grant) {
    return origin_matches(grant) &&
           (label_matches(grant.webview_patterns, webview_label) || label_matches(grant.window_patterns, window_label));
  };

  AccessDecision decision;
  const std::string refusal = "Command " + std::string(command) + " not allowed by ACL";
  if (auto denied = table.denied.find(std::string(command)); denied != table.denied.end()) {
    for (const auto& rule : denied->second) {
      // Only the origin counts here: a denied rule's label patterns are not consulted.
      if (origin_matches(rule)) {
        decision.refusal = refusal;
        return decision;
      }
    }
  }
  if (auto allowed = table.allowed.find(std::string(command)); allowed != table.allowed.end()) {
    for (const auto& grant : allowed->second) {
      if (applies(grant)) decision.grants.push_back(&grant);
    }
  }
  if (decision.grants.empty()) decision.refusal = refusal;
  return decision;
}

}  // namespace parlour::context
