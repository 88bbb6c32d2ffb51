// Readers for the JSON arguments of a command call. Every argument is
// required, null is refused, other keys are ignored. The error texts name
// the key, the command and the reason.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace parlour::portal {

using Payload = std::variant<shell::Json, shell::Bytes>;

Result<bool> read_bool_arg(const Payload& payload, std::string_view command, std::string_view key);
// Any JSON number, integers included, as a 64-bit floating-point value.
Result<double> read_number_arg(const Payload& payload, std::string_view command, std::string_view key);
Result<std::string> read_string_arg(const Payload& payload, std::string_view command, std::string_view key);

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// The member `key` of a call's JSON arguments (null counts as present; the
// type check is the caller's), or the missing-key error.
Result<const shell::Json*> find_required_arg(const shell::Json& args, std::string_view command,
                                             std::string_view key);

}  // namespace parlour::portal
