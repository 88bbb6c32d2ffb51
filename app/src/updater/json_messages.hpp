// The JSON reader's messages shared by the settings and description readers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlour::updater {

// `text` in double quotes; quotes, backslashes and control characters escaped.
std::string quote_json_text(std::string_view text);

// What a value is, for "invalid type: {}, expected {}": "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// An address that does not parse: "<reason>: \"<text>\"".
std::string invalid_url(std::string_view reason, std::string_view text);

}  // namespace parlour::updater
