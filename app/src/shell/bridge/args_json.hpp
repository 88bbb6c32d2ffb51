// A call's arguments from their JSON text in linear time. The JSON library's
// own parse into an insertion-ordered object looks every key up by a linear
// search, so N keys cost about N^2; here each object keeps a hash index of
// its keys while it is read, under a hash keyed afresh in each process, so
// that no chosen set of keys can make the lookups collide. The result equals
// that parse: same members in the same order, a repeated key keeps its first
// place and its last value.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlour::shell::bridge {

// Nothing when the text is not JSON.
std::optional<nlohmann::ordered_json> parse_args(std::string_view text);

}  // namespace parlour::shell::bridge
