#include "updater/json_messages.hpp"

#include <charconv>

#include "updater/error.hpp"
#include "updater/text.hpp"

namespace parlour::updater {

std::string quote_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) append_escaped(out, c, '"');
  out += '"';
  return out;
}

namespace {

// Gives the shortest text that reads back as the same double, independent of the locale.
std::string float_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "NaN";
  std::string text(buf, end);
  // Show that it is a floating-point value even when it is whole.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using t = nlohmann::json::value_t;
  switch (value.type()) {
    case t::null: return "null";
    case t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case because values above the int64 maximum would come out
    // negative there.
    case t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case t::string: return "string " + quote_json_text(value.get_ref<const std::string&>());
    case t::array:
    case t::binary: return "sequence";
    case t::object: return "map";
    case t::discarded: break;
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string invalid_url(std::string_view reason, std::string_view text) {
  return std::string(reason) + ": " + quote_json_text(address_for_text(text));
}

}  // namespace parlour::updater
