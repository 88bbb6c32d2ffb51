/*
 * Reads one typed argument out of a command's payload. The three public readers share find_arg,
 * which refuses raw bytes, looks the key up with find_required_arg and checks the kind, so the get
 * call that follows meets a matching type. The lookups return pointers into the payload, which
 * must outlive them.
 */
#include "portal/args.hpp"

namespace parlour::portal {

namespace {

enum class Kind { Boolean, Number, String };

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return "boolean";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
  }
  return "value";
}

bool has_kind(const shell::Json& value, Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return value.is_boolean();
    case Kind::Number:
      return value.is_number();  // integers too, not only floats
    case Kind::String:
      return value.is_string();
  }
  return false;
}

// The value under `key`, or the argument error.
Result<const shell::Json*> find_arg(const Payload& payload, std::string_view command, std::string_view key,
                                    Kind kind) {
  // Null when the payload holds the Bytes alternative.
  const auto* json = std::get_if<shell::Json>(&payload);
  if (!json) {
    std::string reason = "expected a JSON value for key ";
    reason += key;
    reason += ", but the call carries raw bytes";
    return Error{invalid_args_text(command, key, reason)};
  }
  auto found = find_required_arg(*json, command, key);
  if (!found) return found.error();
  const shell::Json* value = *found;
  // A null argument passes the lookup and is stopped here, with "type must be string, but is null"
  // for a string reader.
  if (!has_kind(*value, kind)) {
    // The JSON reader's own wording for a type mismatch.
    std::string reason = "type must be ";
    reason += kind_name(kind);
    reason += ", but is ";
    reason += value->type_name();
    return Error{invalid_args_text(command, key, reason)};
  }
  return value;
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

Result<const shell::Json*> find_required_arg(const shell::Json& args, std::string_view command,
                                             std::string_view key) {
  // Arguments that are not an object, such as an array, fall through and are reported as a missing
  // key.
  if (args.is_object()) {
    auto it = args.find(key);
    // The address of the member inside args, not of a copy, so it is valid only while args lives
    // unchanged.
    if (it != args.end()) return &*it;
  }
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return Error{invalid_args_text(command, key, reason)};
}

Result<bool> read_bool_arg(const Payload& payload, std::string_view command, std::string_view key) {
  auto value = find_arg(payload, command, key, Kind::Boolean);
  if (!value) return value.error();
  return (*value)->get<bool>();
}

Result<double> read_number_arg(const Payload& payload, std::string_view command, std::string_view key) {
  auto value = find_arg(payload, command, key, Kind::Number);
  if (!value) return value.error();
  // An integer 7 comes back as 7.0; integers beyond 2^53 in magnitude may be rounded.
  return (*value)->get<double>();
}

Result<std::string> read_string_arg(const Payload& payload, std::string_view command, std::string_view key) {
  auto value = find_arg(payload, command, key, Kind::String);
  if (!value) return value.error();
  return (*value)->get<std::string>();
}

}  // namespace parlour::portal
