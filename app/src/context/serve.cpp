/*
 * Answers a local-scheme URL from the asset table. request_path reduces the URL to a decoded path,
 * asset_key normalises each candidate made from it, and the first key in the table supplies the
 * body. The last candidate is index.html, so an unknown path gets that page, and the 500 answer
 * appears only when it is absent as well.
 */
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/content_type.hpp"
#include "url/url.hpp"

namespace parlour::context {

namespace {

// The request path p of a local-scheme URL.
std::string request_path(std::string_view url) {
  // Stays empty for a URL outside the local origin, which then reads as index.html.
  std::string_view rest;
  if (url.starts_with(kLocalOrigin)) {
    rest = url.substr(kLocalOrigin.size());
    // Cut before decoding, so an encoded "%3F" remains part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string p = utf8_lossy(url::percent_decode(rest));
  if (p.empty()) return "index.html";
  if (p.front() == '/') p.erase(0, 1);
  return p;
}

// "/"-joined segments; "/" and "\" separate, runs count as one, "." goes,
// ".." stays (it only ever meets a map lookup).
std::string asset_key(std::string_view candidate) {
  // For example, "a//./b\c" becomes "/a/b/c".
  std::string key;
  std::size_t i = 0;
  while (i < candidate.size()) {
    std::size_t end = candidate.find_first_of("/\\", i);
    if (end == std::string_view::npos) end = candidate.size();
    std::string_view segment = candidate.substr(i, end - i);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    i = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view url) {
  const std::string p = request_path(url);
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = asset_key(candidate);
    auto bytes = table.get(key);
    if (!bytes) continue;
    AssetResponse r;
    r.status = 200;
    // Only HTML is repaired to valid UTF-8; other assets keep their exact bytes.
    r.body = key.ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
    r.content_type = content_type_for(p, r.body);
    r.headers = {{"Content-Type", r.content_type}, {"Access-Control-Allow-Origin", std::string(kLocalOrigin)}};
    return r;
  }
  AssetResponse r;
  r.status = 500;
  r.content_type = "text/plain";
  r.headers = {{"Content-Type", r.content_type}, {"Access-Control-Allow-Origin", std::string(kLocalOrigin)}};
  r.body = "asset not found: " + p;
  return r;
}

}  // namespace parlour::context
