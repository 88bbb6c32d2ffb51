// The portal's navigation filter over a table of addresses: only HTTPS pages
// of the approved hosts pass, whatever port, user information or path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/navigation.hpp"
#include "portal/sites.hpp"

namespace parlour::portal {
namespace {

struct Case {
  std::string url;
  bool approved;
};

std::string host(int i) { return std::string(APPROVED_HOSTS[i]); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// "%6Belo.example" for "kelo.example".
std::string percent_encoded_first(const std::string& h) {
  static const char* hex = "0123456789ABCDEF";
  unsigned char c = static_cast<unsigned char>(h[0]);
  return std::string("%") + hex[c >> 4] + hex[c & 15] + h.substr(1);
}

std::vector<Case> table() {
  const std::string h0 = host(0), h1 = host(1);
  std::vector<Case> cases = {
      // scheme
      {"https://" + h0 + "/", true},
      {"https://" + h1 + "/watch?v=1#t=2", true},
      {"http://" + h0 + "/", false},
      {"wss://" + h0 + "/", false},
      {"ftp://" + h0 + "/", false},
      {"blob:https://" + h0 + "/0b4e", false},
      {"javascript:location='https://" + h0 + "/'", false},
      // case: the parser lowers scheme and host before the filter compares
      {"HTTPS://" + upper(h0) + "/Path", true},
      {"hTtPs://" + upper(h1) + "/", true},
      // ports are not looked at; a port the parser refuses is no address at all
      {"https://" + h0 + ":1/", true},
      {"https://" + h0 + ":65535/", true},
      {"https://" + h0 + ":443/", true},
      {"https://" + h0 + ":65536/", false},
      // user information is not looked at
      {"https://user:pw@" + h0 + "/", true},
      {"https://" + h1 + "@" + h0 + "/", true},
      {"https://" + h0 + "@evil.test/", false},
      // A backslash ends the authority of a special scheme: the rest is path.
      {"https://" + h0 + "\\@evil.test/", true},
      {"https://evil.test\\@" + h0 + "/", false},
      {"https://" + h0 + ":443@evil.test/", false},
      // lookalikes: no suffix, prefix or trailing-dot match
      {"https://www." + h0 + "/", false},
      {"https://" + h0 + "./", false},
      {"https://" + h0 + ".evil.test/", false},
      {"https://x" + h0 + "/", false},
      {"https://" + h0.substr(0, h0.size() - 1) + "/", false},
      {"https://" + h0 + "%2e/", false},
      // a percent-encoded letter decodes to the same host
      {"https://" + percent_encoded_first(h0) + "/", true},
      // IP literals
      {"https://127.0.0.1/", false},
      {"https://0x7f.1/", false},
      {"https://[::1]/", false},
      {"https://[::ffff:7f00:1]/", false},
      // no host
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>" + h0 + "</p>", false},
      {"file:///etc/passwd", false},
      // the local scheme of the user interface
      {"app://localhost/", false},
      {"app://localhost/index.html", false},
      {"app://" + h0 + "/", false},
      // not addresses
      {"", false},
      {"https://", false},
      {"/relative/path", false},
      {"//" + h0 + "/", false},
      {h0, false},
  };
  // A homoglyph spelling (Cyrillic for a Latin letter) is another host.
  static const std::vector<std::pair<char, std::string>> homoglyphs = {
      {'a', "\xD0\xB0"}, {'e', "\xD0\xB5"}, {'o', "\xD0\xBE"}, {'c', "\xD1\x81"}};
  for (const auto& [latin, cyrillic] : homoglyphs) {
    if (auto at = h0.find(latin); at != std::string::npos) {
      cases.push_back({"https://" + h0.substr(0, at) + cyrillic + h0.substr(at + 1) + "/", false});
      break;
    }
  }
  // Fullwidth letters map to ASCII under IDNA, so this is the approved host itself.
  std::string fullwidth = "\xEF\xBC" + std::string(1, static_cast<char>(0xA1 + (h0[0] - 'a'))) + h0.substr(1);
  if (h0[0] >= 'a' && h0[0] <= 'z') cases.push_back({"https://" + fullwidth + "/", true});
  // A soft hyphen maps to nothing under IDNA: the approved host again.
  cases.push_back({"https://" + h0.substr(0, 1) + "\xC2\xAD" + h0.substr(1) + "/", true});
  // A host IDNA cannot map is refused, never compared as it was written or
  // with the offending code point dropped: joiners out of context, a
  // left-to-right mark, a byte that is not UTF-8.
  for (const std::string& unmappable : {std::string("\xE2\x80\x8D"), std::string("\xE2\x80\x8C"),
                                         std::string("\xE2\x80\x8E"), std::string("%FF")}) {
    cases.push_back({"https://" + h0.substr(0, 1) + unmappable + h0.substr(1) + "/", false});
    cases.push_back({"https://" + h0 + unmappable + "/", false});
    if (h0[0] >= 'a' && h0[0] <= 'z') cases.push_back({"https://" + fullwidth + unmappable + "/", false});
  }
  return cases;
}

TEST(NavigationFilter, AdmitsOnlyHttpsPagesOfTheApprovedHosts) {
  for (const auto& c : table()) {
    EXPECT_EQ(is_approved_navigation(c.url), c.approved) << c.url;
  }
}

TEST(NavigationFilter, ComparesParsedUrlsByteForByte) {
  url::Url u;
  u.scheme = "https";
  u.host = host(0);
  EXPECT_TRUE(is_approved_navigation(u));
  u.port = 8443;
  u.username = "user";
  u.path = "/anything";
  EXPECT_TRUE(is_approved_navigation(u));

  url::Url no_host = u;
  no_host.host.reset();
  EXPECT_FALSE(is_approved_navigation(no_host));

  url::Url empty_host = u;
  empty_host.host = "";
  EXPECT_FALSE(is_approved_navigation(empty_host));

  // Only what the parser gives is lower case; the filter itself does not fold.
  url::Url upper_scheme = u;
  upper_scheme.scheme = "HTTPS";
  EXPECT_FALSE(is_approved_navigation(upper_scheme));
  url::Url upper_host = u;
  upper_host.host = upper(host(1));
  EXPECT_FALSE(is_approved_navigation(upper_host));
  url::Url http = u;
  http.scheme = "http";
  EXPECT_FALSE(is_approved_navigation(http));
}

}  // namespace
}  // namespace parlour::portal
