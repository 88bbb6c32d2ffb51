// Reading a call's arguments: the linear-time parse gives what the JSON
// library's own parse gives, refuses what it refuses, and holds deep nesting
// and many keys.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge/args_json.hpp"

namespace parlour::shell::bridge {
namespace {

using Json = nlohmann::ordered_json;

TEST(ParseArgs, GivesWhatTheLibraryParseGives) {
  for (const char* text : {
           R"({"x":1,"y":2.5,"width":-3,"height":18446744073709551615})",
           R"({"b":1,"a":2,"b":3})",                 // a repeated key: first place, last value
           R"({"a":{"b":[1,{"c":null,"c":[true]}],"b":{}},"a":[]})",  // ... even over a nested value
           R"([{"k":"v"},[],{},"s",false,null,0])",
           R"("just a string")",
           " \n\t{ \"msg\" : \"\\u00e9\\ud83d\\ude00\\n\" } ",
           "{}",
       }) {
    const auto ours = parse_args(text);
    ASSERT_TRUE(ours.has_value()) << text;
    const Json theirs = Json::parse(text);
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;  // dump keeps member order
  }
}

TEST(ParseArgs, RefusesWhatIsNotJson) {
  for (const char* text : {"", "{", R"({"x":1,})", R"({"x":"\ud800"})", "[1] [2]", "{'x':1}", "1e400", "nul",
                           "/* c */ {}", "{\"a\":1}\x01"}) {
    EXPECT_FALSE(parse_args(text).has_value()) << text;
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
  }
}

TEST(ParseArgs, HoldsDeepNestingAndManyKeys) {
  const int depth = 100000;
  const auto deep = parse_args(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(deep.has_value());
  EXPECT_TRUE(deep->is_array());

  std::string text = "{";
  const int keys = 200000;
  for (int i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k7\":\"last\"}";
  const auto many = parse_args(text);
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->size(), static_cast<std::size_t>(keys));
  EXPECT_EQ(many->begin().key(), "k0");
  EXPECT_EQ((*many)["k7"], "last");
  EXPECT_EQ((*many)["k199999"], 199999);
}

}  // namespace
}  // namespace parlour::shell::bridge
