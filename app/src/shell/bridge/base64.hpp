// The relay's byte payloads: standard base64 with padding, accepted only in
// its one canonical spelling, so that no two texts carry the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace parlour::shell::bridge {

std::optional<std::vector<std::uint8_t>> decode_canonical_base64(std::string_view text);

}  // namespace parlour::shell::bridge
