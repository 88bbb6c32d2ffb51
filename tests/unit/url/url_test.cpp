// What the shared table cannot hold: byte input that is not UTF-8, bases
// built by hand, the record's helpers and the percent-decoding helper.
#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

namespace url = parlour::url;

// Flattens a parse into one string, the serialized URL or "FAIL " and the error text, so that most
// tests can compare both outcomes in the same way. The tests build on this with raw bytes,
// embedded NULs and bases whose fields are set without the parser. The last two work on the parsed
// record and on the free helper functions directly, where the serialized form would hide ports,
// origins and path kinds.
std::string href_of(std::string_view input, const url::Url* base = nullptr) {
  auto r = url::parse(input, base);
  return r ? r->href() : "FAIL " + r.error().text;
}

TEST(UrlBytes, IllFormedUtf8ReadsAsReplacementCharacters) {
  struct Case {
    std::string input, href;
  };
  // One U+FFFD is serialized as %EF%BF%BD, so counting those groups counts the replacements. F4
  // can be followed only by 80 to 8F; F4 90 80 80 would lie above U+10FFFF, and its four bytes
  // give four replacements. The a%ff row shows that a host is percent-decoded before its
  // characters are judged.
  const Case cases[] = {
      {"http://h/\xff", "http://h/%EF%BF%BD"},
      // A truncated sequence is one maximal subpart: one U+FFFD, then the rest.
      {"http://h/\xe2\x82x", "http://h/%EF%BF%BDx"},
      // Overlong and surrogate encodings are never valid, byte by byte.
      {"http://h/\xc0\xaf", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xed\xa0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/?\xf4\x90\x80\x80", "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/#\xe2\x82", "http://h/#%EF%BF%BD"},
      {"sc:\x80", "sc:%EF%BF%BD"},
      // U+FFFD is no valid domain character.
      {"http://\xff/", "FAIL invalid international domain name"},
      {"http://a%ff/", "FAIL invalid international domain name"},
      {"sc://\xff/", "sc://%EF%BF%BD/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(href_of(c.input), c.href) << c.input;
    // Whatever came in, the result reads back unchanged.
    if (c.href.rfind("FAIL", 0) != 0) {
      EXPECT_EQ(href_of(c.href), c.href);
    }
  }
}

TEST(UrlBytes, EmbeddedNulIsPartOfTheInput) {
  // The length is given because a view made from the bare literal would end at the NUL. It counts
  // the NUL: nine bytes up to the slash, then a, NUL and b make 12. The same byte is escaped in a
  // path but refused in a host.
  EXPECT_EQ(href_of(std::string_view("http://h/a\0b", 12)), "http://h/a%00b");
  EXPECT_EQ(href_of(std::string_view("http://a\0b/", 11)), "FAIL invalid domain character");
}

TEST(UrlBase, HandBuiltBaseResolvesLikeAParsedOne) {
  url::Url base;
  base.scheme = "https";
  base.host = "kelo.example";
  base.port = 8443;
  base.path = "/a/b";
  base.query = "q";
  // "c" replaces the last segment of /a/b and drops the query. The empty reference keeps path and
  // query, and "//other/" takes nothing but the scheme, so port 8443 is gone too.
  EXPECT_EQ(href_of("c", &base), "https://kelo.example:8443/a/c");
  EXPECT_EQ(href_of("", &base), "https://kelo.example:8443/a/b?q");
  EXPECT_EQ(href_of("//other/", &base), "https://other/");

  // With no host and no leading slash, the path is one opaque text without segments to replace. A
  // fragment can still be attached to it, but a relative path has nothing to resolve against.
  url::Url opaque;
  opaque.scheme = "about";
  opaque.path = "blank";
  ASSERT_TRUE(opaque.opaque_path());
  EXPECT_EQ(href_of("#x", &opaque), "about:blank#x");
  EXPECT_EQ(href_of("x", &opaque), "FAIL relative URL with a cannot-be-a-base base");

  // A non-special base whose path starts with an empty segment keeps it.
  auto dotted = url::parse("web+demo:/.//x/y");
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted->path, "//x/y");
  // The path itself is "//x/z". The serializer puts "/." in front because, without a host, the
  // leading "//x" would read back as host x.
  EXPECT_EQ(href_of("z", &*dotted), "web+demo:/.//x/z");
}

TEST(UrlRecord, PortsOriginsAndPathKinds) {
  struct Case {
    const char* input;
    std::uint16_t port;
    const char* origin;
    bool opaque;
  };
  const Case cases[] = {
      {"https://kelo.example/", 443, "https://kelo.example", false},
      {"https://kelo.example:8443/", 8443, "https://kelo.example:8443", false},
      {"http://h/", 80, "http://h", false},
      {"ws://h:81/", 81, "ws://h:81", false},
      {"wss://h/", 443, "wss://h", false},
      {"ftp://h/", 21, "ftp://h", false},
      {"file:///x", 0, "null", false},
      {"app://localhost/index.html", 0, "null", false},
      {"app://localhost:8080/", 8080, "null", false},
      {"sc:/x", 0, "null", false},
      {"about:blank", 0, "null", true},
      {"data:text/plain,x", 0, "null", true},
      {"sc:", 0, "null", true},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input;
    EXPECT_EQ(u->port_or_default(), c.port) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
    EXPECT_EQ(u->opaque_path(), c.opaque) << c.input;
  }
  EXPECT_TRUE(url::is_special_scheme("file"));
  EXPECT_FALSE(url::is_special_scheme("app"));
  EXPECT_FALSE(url::is_special_scheme("HTTP"));  // schemes arrive lower-cased
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_EQ(url::default_port("file"), std::nullopt);
}

TEST(UrlPercentDecode, DecodesValidEscapesOnly) {
  struct Case {
    std::string in, out;
  };
  // Decoding is a single pass from left to right. In "%4%41" the first percent sign lacks two hex
  // digits and is copied, then 4, then %41 becomes A, giving "%4A". "%2541" becomes "%41" and is
  // not decoded again. The NUL is built with a count because a plain literal would end before it.
  const Case cases[] = {
      {"%41", "A"},       {"a%2Fb", "a/b"},  {"%c3%bc", "\xc3\xbc"}, {"%", "%"},
      {"%4", "%4"},       {"%zz", "%zz"},    {"%%41", "%A"},         {"%4%41", "%4A"},
      {"%2541", "%41"},   {"", ""},          {"no escapes", "no escapes"},
      {"%00", std::string(1, '\0')},         {"%ff%FF", "\xff\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(url::percent_decode(c.in), c.out) << c.in;
}

}  // namespace
