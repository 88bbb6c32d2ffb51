/*
 * Tests how embedded front-end files are stored, looked up and served, and how a content type is
 * chosen for them. The first group decodes the generated table and compares it with the front-end
 * files and with hashes worked out separately through OpenSSL. The serving tests send request
 * addresses through the same table, or through small tables of test-made Brotli streams when
 * damaged or odd data is needed. The last group calls the type detector, the extension table and
 * the lossy UTF-8 reader directly, since a response depends on all three.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "context/assets.hpp"
#include "context/content_type.hpp"
#include "test_util.hpp"

namespace {

using parlour::context::AssetEntry;
using parlour::context::AssetTable;
using parlour::context::serve_asset;

// The files the generated table must hold. A file added to the front end also needs the entry
// count and the type map below brought into line.
const char* const kFiles[] = {"index.html", "styles.css", "alive.css", "intro.js", "app.js", "alive.js"};

// Finds the first header with exactly this name, case included. The marker for a missing one lets
// a test state absence as an ordinary comparison.
std::string header(const parlour::context::AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

// Compares content in both directions: each listed file must decode to its expected bytes, and the
// entry count then rules out extra files.
TEST(EmbeddedAssets, DecodeToTheFrontEndFilesByteForByte) {
  const AssetTable table = parlour::context::generated_asset_table();
  for (const char* name : kFiles) {
    auto expected = ctx_test::expected_asset(name);
    auto decoded = table.get(std::string("/") + name);
    ASSERT_TRUE(expected) << name << " is missing from the front-end directory";
    ASSERT_TRUE(decoded) << name;
    EXPECT_EQ(*decoded, *expected) << name;
    // Site tokens are placeholders that have to be filled in before embedding. The check reads the
    // expected text, which was just shown to equal the embedded one.
    EXPECT_EQ(expected->find("@PARLOUR_SITE"), std::string::npos) << name << " keeps a site token";
  }
  EXPECT_EQ(table.entries().size(), 6u);
  EXPECT_TRUE(table.page_hashes().empty());
}

// Some front-end files use CR LF, and embedding must not normalise them. If each LF belongs to a
// CR LF pair, the two counts are equal; a single converted line end makes them differ.
TEST(EmbeddedAssets, CrLfFilesKeepTheirLineEnds) {
  const AssetTable table = parlour::context::generated_asset_table();
  for (const char* name : {"alive.css", "intro.js", "alive.js"}) {
    auto decoded = table.get(std::string("/") + name);
    ASSERT_TRUE(decoded) << name;
    auto lf = std::count(decoded->begin(), decoded->end(), '\n');
    auto crlf = 0L;
    // Moves on by two so the search resumes after the pair just counted.
    for (std::size_t at = decoded->find("\r\n"); at != std::string::npos; at = decoded->find("\r\n", at + 2)) ++crlf;
    // Rules out the empty case, where zero pairs would equal zero line feeds.
    EXPECT_GT(lf, 0) << name;
    EXPECT_EQ(crlf, lf) << name << " lost a CR LF";
  }
}

// The hashes are taken over text whose CR LF has been turned into LF, although the stored bytes
// keep CR LF. HTML parsing normalises line ends the same way, so a script placed in a page is
// hashed in its LF form. The order of names here is the order the table must list them in.
TEST(EmbeddedAssets, ScriptHashesMatchAnIndependentComputation) {
  const AssetTable table = parlour::context::generated_asset_table();
  std::vector<std::string> expected;
  for (const char* name : {"alive.js", "intro.js", "app.js"}) {
    auto text = ctx_test::expected_asset(name);
    ASSERT_TRUE(text) << name;
    std::string lf = ctx_test::replace_all(*text, "\r\n", "\n");
    expected.push_back("'sha256-" + ctx_test::openssl_b64(ctx_test::openssl_sha256(lf)) + "'");
    // Only a file that really contains CR LF has two different hashes. For such a file the hash of
    // the raw bytes must not appear anywhere in the table.
    if (lf != *text) {
      std::string raw = "'sha256-" + ctx_test::openssl_b64(ctx_test::openssl_sha256(*text)) + "'";
      for (const auto& h : table.script_hashes()) EXPECT_NE(h.hash, raw) << name << " hashed without CR LF -> LF";
    }
  }
  // Stops the test on a mismatch, since the loop below indexes both lists by the same position.
  ASSERT_EQ(table.script_hashes().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table.script_hashes()[i].kind, "script-src");
    EXPECT_EQ(table.script_hashes()[i].hash, expected[i]);
    // A SHA-256 digest is 32 bytes, which is 44 characters in base64. With "sha256-" (7) and the
    // two quotes that gives 53.
    EXPECT_EQ(expected[i].size(), 53u);
  }
  // The table has no page-specific hashes, so the start page gets just the script hashes.
  EXPECT_EQ(table.csp_hashes("/index.html").size(), expected.size());
}

// Lookup does no tidying: a missing leading slash, a doubled or trailing one, other letter case or
// a stray space is a miss. Cleaning up a request path is left to the serving step.
TEST(EmbeddedAssets, LookupComparesTheWholeKey) {
  const AssetTable table = parlour::context::generated_asset_table();
  ASSERT_TRUE(table.get("/index.html"));
  for (const char* key : {"", "/", "index.html", "/index.htm", "/index.html ", "/Index.html", "/index.html/",
                          "//index.html"}) {
    EXPECT_FALSE(table.get(key)) << key;
  }
  // The name is 11 characters, so a length of 12 takes in the NUL. A comparison that stopped at
  // the NUL would wrongly find the file.
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)));
}

// The request table against the real generated table.
TEST(ServeAsset, RequestTable) {
  const AssetTable table = parlour::context::generated_asset_table();
  // The served file and the type are listed separately because they can disagree: the type follows
  // from the requested path and the bytes, not from the name of the file that was finally served.
  struct Case {
    const char* url;
    const char* file;
    const char* type;
  };
  // A path that finds nothing gets the start page with status 200. For "/logo.svg" the body is
  // index.html but the type is image/svg+xml, because the svg extension outranks what the bytes
  // look like. For "/data.json" the detected HTML wins. Percent-decoding happens before lookup, so
  // "%69ntro.js" finds intro.js, while a ".." segment is not resolved and falls back. The scheme
  // and host of the address do not affect which file is chosen.
  const Case cases[] = {
      {"app://localhost", "index.html", "text/html"},
      {"app://localhost/", "index.html", "text/html"},
      {"app://localhost/index.html", "index.html", "text/html"},
      {"app://localhost/index", "index.html", "text/html"},
      {"app://localhost/app.js?v=2#top", "app.js", "text/javascript"},
      {"app://localhost/app.js#a?b", "app.js", "text/javascript"},
      {"app://localhost/styles.css/", "styles.css", "text/css"},
      {"app://localhost/styles.css//", "styles.css", "text/html"},  // the type comes from p
      {"app://localhost/./styles.css", "styles.css", "text/css"},
      {"app://localhost/%69ntro.js", "intro.js", "text/javascript"},
      {"app://localhost/%2Fapp.js", "app.js", "text/javascript"},
      {"app://localhost/\\app.js", "app.js", "text/javascript"},
      {"app://localhost/portal", "index.html", "text/html"},
      {"app://localhost/APP.JS", "index.html", "text/html"},
      {"app://localhost/a/../app.js", "index.html", "text/html"},
      {"app://localhost/../app.js", "index.html", "text/html"},
      {"app://localhost/favicon.ico", "index.html", "text/html"},
      {"app://localhost/index.html%00x", "index.html", "text/html"},
      {"app://localhost/app.js%00.js", "index.html", "text/html"},
      {"app://localhost/%zz", "index.html", "text/html"},
      {"app://localhost/logo.svg", "index.html", "image/svg+xml"},
      {"app://localhost/data.json", "index.html", "text/html"},  // the detector wins over the extension
      {"https://elsewhere.example/app.js", "index.html", "text/html"},
      {"", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(table, c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.body, *ctx_test::expected_asset(c.file)) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << c.url;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<absent>") << c.url;
    // Two headers exactly: the type and the allowed origin. This also catches an unexpected extra
    // header of any name.
    EXPECT_EQ(r.headers.size(), 2u) << c.url;
  }
}

// Asks for each file by its plain name, so no fallback is involved and the type must suit the file
// itself.
TEST(ServeAsset, EverySixFileWithItsType) {
  const AssetTable table = parlour::context::generated_asset_table();
  const std::map<std::string, std::string> types = {
      {"index.html", "text/html"}, {"styles.css", "text/css"},      {"alive.css", "text/css"},
      {"intro.js", "text/javascript"}, {"app.js", "text/javascript"}, {"alive.js", "text/javascript"}};
  for (const auto& [name, type] : types) {
    auto expected = ctx_test::expected_asset(name);
    ASSERT_TRUE(expected) << name;
    auto r = serve_asset(table, "app://localhost/" + name);
    EXPECT_EQ(r.body, *expected) << name;
    EXPECT_EQ(r.content_type, type) << name;
  }
}

// A table over test-made streams; it owns the keys and bytes the entries view.
struct Injected {
  // Entries point into these strings, so both lists must live as long as the table and must not
  // grow after it is built.
  std::vector<std::string> keys;
  std::vector<std::string> stored;
  AssetTable table;
};

// Builds a table from pairs of key and stored bytes. The bytes go in as given, so a caller
// compresses them first or passes damaged data on purpose.
Injected injected(const std::vector<std::pair<std::string, std::string>>& files) {
  Injected out{{}, {}, AssetTable({}, {})};
  // Reserving up front keeps the strings in place while entries are collected. If a list
  // reallocated, short strings that hold their characters inside the object would move and earlier
  // views would dangle. Returning the struct is fine, since moving a vector hands over its
  // storage.
  out.keys.reserve(files.size());
  out.stored.reserve(files.size());
  std::vector<AssetEntry> entries;
  for (const auto& [key, stored] : files) {
    out.keys.push_back(key);
    out.stored.push_back(stored);
    entries.push_back({out.keys.back(), {reinterpret_cast<const std::uint8_t*>(out.stored.back().data()),
                                         out.stored.back().size()}});
  }
  out.table = AssetTable(std::move(entries), {});
  return out;
}

// A stream must decode completely and use up all its input to count. A truncated one, one with
// bytes after its end and an empty one are each a miss, just like an unknown key.
TEST(ServeAsset, StreamsThatDoNotDecodeAreMisses) {
  const std::string page = "<!DOCTYPE html>\n<p>start</p>\n";
  // Five thousand equal characters compress to very little, so the decoded size is far beyond the
  // stored size and a buffer sized from the input has to grow.
  const std::string script = std::string(5000, 'x') + "console.log('done');\n";
  const std::string good_script = ctx_test::brotli(script);
  const std::string truncated = good_script.substr(0, good_script.size() / 2);
  auto t = injected({{"/index.html", ctx_test::brotli(page)},
                     {"/app.js", truncated},
                     {"/trailing.js", ctx_test::brotli("ok") + "junk"},
                     {"/empty.js", ""},
                     {"/whole.js", good_script}});
  EXPECT_EQ(t.table.get("/whole.js"), script);  // grows its buffer well past the stored size
  for (const char* key : {"/app.js", "/trailing.js", "/empty.js"}) EXPECT_FALSE(t.table.get(key)) << key;

  // A damaged script does not yield an error or partial text. The request falls back to the start
  // page, and the type becomes text/html because the detector recognises the page despite the .js
  // in the path.
  auto r = serve_asset(t.table, "app://localhost/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, page);
  EXPECT_EQ(r.content_type, "text/html");
}

// The start page is the last resort, so status 500 appears only when that fails to decode as well.
// The message names the requested path without its leading slash or query, and the root is
// reported as index.html.
TEST(ServeAsset, NoDecodableStartPageAnswers500) {
  auto t = injected({{"/index.html", "\x1b\xff\xff\xff corrupt"}, {"/app.js", ctx_test::brotli("let a = 1;\n")}});
  auto r = serve_asset(t.table, "app://localhost/nothing/here?x=1");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: nothing/here");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");

  EXPECT_EQ(serve_asset(t.table, "app://localhost/").body, "asset not found: index.html");
  // A broken start page does not affect an asset that decodes by itself.
  auto js = serve_asset(t.table, "app://localhost/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "let a = 1;\n");
}

// HTML is repaired to valid UTF-8, with each stray byte turned into U+FFFD, while other types are
// passed on byte for byte. Both bodies here hold the same two invalid bytes, so the difference
// comes from the type alone.
TEST(ServeAsset, HtmlBodiesAreReadAsLossyUtf8AndOthersStayRaw) {
  const std::string bad = "<html>\xff\xfe ok</html>";
  auto t = injected({{"/index.html", ctx_test::brotli(bad)}, {"/raw.bin", ctx_test::brotli("\xff\xfe")}});
  EXPECT_EQ(serve_asset(t.table, "app://localhost/").body, "<html>\xEF\xBF\xBD\xEF\xBF\xBD ok</html>");
  auto raw = serve_asset(t.table, "app://localhost/raw.bin");
  EXPECT_EQ(raw.body, "\xff\xfe");
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  // the request path itself is read lossily after percent-decoding
  EXPECT_EQ(serve_asset(injected({{"/index.html", "\x01"}}).table, "app://localhost/%FFa").body,
            "asset not found: \xEF\xBF\xBD" "a");
}

// Lookup must give a definite answer for a repeated key: the earlier entry wins and the later one
// is unreachable.
TEST(ServeAsset, AKeyGivenTwiceKeepsItsFirstEntry) {
  auto t = injected({{"/index.html", ctx_test::brotli("first")}, {"/index.html", ctx_test::brotli("second")}});
  EXPECT_EQ(t.table.get("/index.html"), "first");
}

// Detection takes precedence over a .js extension, so a false match on a script or style sheet
// would send it with the wrong type. The detector must therefore stay silent on those files.
TEST(ContentType, DetectorRecognisesOnlyTheStartPageAmongTheSixFiles) {
  const AssetTable table = parlour::context::generated_asset_table();
  for (const char* name : kFiles) {
    auto bytes = table.get(std::string("/") + name);
    ASSERT_TRUE(bytes) << name;
    auto detected = parlour::context::detect_content_type(*bytes);
    if (std::string(name) == "index.html") {
      EXPECT_EQ(detected, "text/html");
    } else {
      EXPECT_FALSE(detected) << name << " detected as " << detected.value_or("");
    }
  }
}

TEST(ContentType, DetectorCases) {
  using parlour::context::detect_content_type;
  // Leading white space is skipped and tags match in any letter case, but a tag must be followed
  // by a space or ">", so "<pre>" is not taken for "<p". Explicit lengths are given where the data
  // holds NUL bytes: the WebP row is 4 + 4 + 8 = 16 bytes. "ELF" is a separate literal because its
  // E would otherwise be read as part of the hex escape.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<!DOCTYPE html>", "text/html"},
      {"  \r\n\t<!doctype HTML>", "text/html"},
      {"<html lang=en>", "text/html"},
      {"<HtMl>", "text/html"},
      {"<!-- c -->", "text/html"},
      {"<p>x", "text/html"},
      {"<htmlx>", std::nullopt},
      {"<html", std::nullopt},  // needs the following space or ">"
      {"<pre>", std::nullopt},
      {"x<html>", std::nullopt},
      {"<?xml version=\"1.0\"?>", "application/xml"},
      {"#!/bin/sh\n", "text/x-shellscript"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {"GIF89a...", "image/gif"},
      {"%PDF-1.7", "application/pdf"},
      {std::string("PK\x03\x04", 4), "application/zip"},
      {std::string("\x7f" "ELF", 4), "application/x-executable"},
      {"wOF2....", "font/woff2"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("JUNK\x10\0\0\0WEBPVP8 ", 16), std::nullopt},
      {"body { color: red }", std::nullopt},
      {"'use strict';", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, type] : cases) EXPECT_EQ(detect_content_type(body), type) << body;
}

TEST(ContentType, ExtensionTableIsExactCase) {
  using parlour::context::content_type_for;
  // The extension is what follows the last dot, or the whole string when there is none, so "css"
  // counts as one. In "dir.js/x" that leaves "js/x", which is unknown. Unknown extensions and
  // those in another letter case give text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"a.css", "text/css"},       {"a.less", "text/css"},          {"a.sass", "text/css"},
      {"a.styl", "text/css"},      {"a.csv", "text/csv"},           {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"}, {"a.js", "text/javascript"}, {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"}, {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"}, {"a.rtf", "application/rtf"}, {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},     {"a.JS", "text/html"},           {"a.Css", "text/html"},
      {"css", "text/css"},         {"dir.js/x", "text/html"},       {"a.png", "text/html"},
      {"a.tar.js", "text/javascript"}, {"a.", "text/html"},
  };
  for (const auto& [p, type] : cases) EXPECT_EQ(content_type_for(p, "plain text"), type) << p;
  // The order of precedence: an exact "svg" extension beats detected HTML, but detected HTML beats
  // "js". "SVG" in capitals misses the special case.
  EXPECT_EQ(content_type_for("x.svg", "<html>"), "image/svg+xml");
  EXPECT_EQ(content_type_for("x.js", "<html>"), "text/html");
  EXPECT_EQ(content_type_for("x.SVG", "<html>"), "text/html");
}

// Shows how many replacement characters an invalid sequence yields. Bytes that could never begin a
// valid sequence together count one by one, whereas a valid start that is cut short counts once.
TEST(ContentType, LossyUtf8) {
  using parlour::context::utf8_lossy;
  const std::string R = "\xEF\xBF\xBD";
  // "\xE2\x82" followed by "a" gives one replacement and keeps the letter, which is not swallowed
  // as part of the sequence. The literals are split there so the letter is not read as a hex
  // digit. A NUL is valid text and passes through.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8F\xAE", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8F\xAE"},
      {"\xC0\xAF", R + R},              // overlong lead is one error, the trail another
      {"\xE0\x80\x80", R + R + R},      // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},      // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE2\x82" "a", R + "a"},        // truncated sequence is one error
      {"\xF0\x9F\x8F", R},
      {"a\x80" "b", "a" + R + "b"},
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

}  // namespace
