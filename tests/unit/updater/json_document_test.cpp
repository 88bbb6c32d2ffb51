/*
 * Checks which byte strings parse_json_document accepts as exactly one JSON document, and that
 * accepted values keep their content. The result is read like an optional: it holds the document
 * on success and is empty on refusal. Generated inputs probe the nesting limit from both sides,
 * and a table covers white space, trailing bytes, encoding and NUL bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "updater/json_document.hpp"

namespace parlour::updater {
namespace {

// Puts all openers before all closers, so nested(3) is [[[]]] and the greatest depth equals the
// argument.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonDocument, NestingLimit) {
  EXPECT_TRUE(parse_json_document(nested(128)).has_value());
  EXPECT_FALSE(parse_json_document(nested(129)).has_value());
  std::string objects;
  // These 128 objects around the number 1 reach the limit exactly, as the number adds no level;
  // the extra wrapper in the refusal below is the 129th.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(parse_json_document(objects).has_value());
  EXPECT_FALSE(parse_json_document("{\"a\":" + objects + "}").has_value());
  // Depth counts open containers, not how many were seen.
  std::string wide = "[";
  // At most 101 arrays are open at once here, the outer one and 100 inside it, although about
  // 100,000 are opened in total.
  for (int i = 0; i < 1000; ++i) wide += nested(100) + ",";
  wide += "1]";
  EXPECT_TRUE(parse_json_document(wide).has_value());
}

TEST(JsonDocument, VeryDeepInputIsRefusedNotRecursed) {
  // Far deeper than any stack would allow if anything recursed over it.
  EXPECT_FALSE(parse_json_document(nested(2'000'000)).has_value());
  // With no closers at all, the refusal must come from the depth or the early end of input.
  EXPECT_FALSE(parse_json_document(std::string(2'000'000, '[')).has_value());
}

TEST(JsonDocument, ExactlyOneValue) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Rows with NUL bytes pass an explicit length, because a string built from a bare literal would
  // stop at the first NUL and test a shorter input.
  const std::vector<Case> cases = {
      {"{}", true},
      {"{\"version\":\"1.0.0\"}\n", true},
      {" \t\r\n{} \t\r\n", true},
      {"5", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{}x", false},
      {"{}{}", false},
      {"{} //", false},
      {"<html></html>", false},
      {"{\"a\":1,}", false},
      {"{'a':1}", false},
      {"\xEF\xBB\xBF{}", false},            // byte-order mark
      {"{\"a\":\"\xff\"}", false},          // not UTF-8
      {"{\"a\":\"\x01\"}", false},          // raw control character in a string
      {"{}\f", false},                      // form feed is not JSON white space
      {std::string("{}\0", 3), false},
      {std::string("{}\0{", 4), false},
      {std::string("[\"a\0\"]", 6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_json_document(c.text).has_value(), c.ok);
  }
}

TEST(JsonDocument, KeepsValues) {
  auto doc = parse_json_document(R"({"b":[1,-2,3.5,true,null],"a":{"x":"y\u00e9"}})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->at("a").at("x"), "y\xc3\xa9");
  EXPECT_EQ(doc->at("b").size(), 5u);
  EXPECT_EQ(doc->at("b")[1], -2);
}

}  // namespace
}  // namespace parlour::updater
