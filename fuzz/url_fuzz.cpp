// Any bytes: the parser answers a URL or an error text, never crashes, and a
// URL it answers reads back to itself (parse(href) gives the same href and
// the same record), with and without a base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

namespace url = parlour::url;

const url::Url& base_for(unsigned char selector) {
  static const url::Url bases[] = {
      *url::parse("https://user:pw@kelo.example:8443/a/b/c?q#f"),
      *url::parse("file:///C:/dir/file"),
      *url::parse("app://localhost/index.html"),
      *url::parse("web+demo:/.//x/y"),
      *url::parse("about:blank"),
  };
  return bases[selector % (sizeof bases / sizeof bases[0])];
}

bool same(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

void check_round_trip(const parlour::Result<url::Url>& first) {
  if (!first.ok()) {
    if (first.error().text.empty()) std::abort();
    return;
  }
  const std::string href = first->href();
  auto again = url::parse(href);
  if (!again.ok() || again->href() != href || !same(*first, *again)) std::abort();
  (void)first->origin();
  (void)first->port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(url::parse(input));
  if (size > 0) {
    check_round_trip(url::parse(input.substr(1), &base_for(data[0])));
  }
  return 0;
}
