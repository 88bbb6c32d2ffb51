/*
 * Takes one text argument out of a command call and turns each way this can fail into an error
 * text. read_text_arg refuses a bytes payload first, then a missing key, then a value of the wrong
 * type, which describe_json_value words for the message.
 */
#include "update_commands/args.hpp"

#include "portal/args.hpp"

namespace parlour::update {

std::string describe_json_value(const shell::Json& value) {
  using Type = shell::Json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Type::number_integer:
    case Type::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Type::number_float:
      return "floating point `" + value.dump() + "`";
    case Type::string:
      // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
      // throw and lose the error text.
      return "string " + value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::discarded:
      break;
  }
  return "unit value";
}

Result<std::string> read_text_arg(const Payload& payload, std::string_view command, std::string_view key) {
  const auto* json = std::get_if<shell::Json>(&payload);
  if (!json) {
    std::string reason = "command ";
    reason += command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return Error{portal::invalid_args_text(command, key, reason)};
  }
  auto found = portal::find_required_arg(*json, command, key);
  if (!found) return found.error();
  // Points into the payload, so it is good only while the payload lives; the final return copies
  // the text out.
  const shell::Json* value = *found;
  if (!value->is_string()) {
    const std::string reason = "invalid type: " + describe_json_value(*value) + ", expected a string";
    return Error{portal::invalid_args_text(command, key, reason)};
  }
  return value->get<std::string>();
}

}  // namespace parlour::update
