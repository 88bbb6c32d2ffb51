// Reading one JSON document from bytes, with a nesting limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlour::updater {

// Arrays and objects may nest at most this deep.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Exactly one JSON value (RFC 8259, UTF-8, no byte-order mark), followed only
// by spaces, tabs, carriage returns and line feeds; nesting deeper than
// `max_depth` is refused as soon as it is seen, before any of it is built.
// Nothing when the bytes are not such a document.
std::optional<nlohmann::json> parse_json_document(std::string_view bytes, std::size_t max_depth = kMaxJsonDepth);

}  // namespace parlour::updater
