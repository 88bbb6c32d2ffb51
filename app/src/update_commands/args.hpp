// Reading the named arguments of an update command, with the window shell's
// argument error texts.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace parlour::update {

using Payload = std::variant<shell::Json, shell::Bytes>;

// The JSON string under `key`. Other members are ignored. Fails with
// "invalid args `<key>` for command `<command>`: <reason>", the reason being
// the bytes-payload, missing-key or type-mismatch text.
Result<std::string> read_text_arg(const Payload& payload, std::string_view command, std::string_view key);

// How the type-mismatch text names a JSON value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const shell::Json& value);

}  // namespace parlour::update
