// How large one command call may be, and the texts of a call that is larger.
//
// Each part of a call is bounded by what its reader can use, and the bound
// is checked on the part's length before its text is converted or parsed:
// the command name by the longest name; the calling address, and the page
// address that the page report carries, by an address's useful length
// (servers refuse request lines past 8-64 KiB, so a longer address names no
// page a server answers); the diagnostic line by the 400 code points it
// keeps; every other command's arguments (numbers, a flag, a key name, an
// event name, a version) by a small fixed size. The relay (js/relay.js)
// holds the same numbers and refuses a larger call before posting it; it
// cuts the diagnostic's message to the part the host keeps, so a long
// message is never refused. Lengths are in UTF-16 code units, as the page's
// strings count them.
#pragma once

#include <cstddef>
#include <string_view>

namespace parlour::shell::bridge {

inline constexpr std::size_t kMaxCommandUnits = 64;
inline constexpr std::size_t kMaxAddressUnits = std::size_t{64} * 1024;
// Arguments that carry one address: the address and its JSON spelling.
inline constexpr std::size_t kAddressArgsUnits = kMaxAddressUnits + 64;
// The diagnostic's 400 code points, each at most six units when escaped
// ("\u001f", a lone "\ud800"), with its key.
inline constexpr std::size_t kDiagKeepCodePoints = 400;
inline constexpr std::size_t kDiagArgsUnits = 4096;
inline constexpr std::size_t kSmallArgsUnits = 1024;

// The longest arguments text (or base64 bytes) `command` may carry.
constexpr std::size_t max_args_units(std::string_view command) {
  if (command == "portal_page_loaded" || command == "install_update") return kAddressArgsUnits;
  if (command == "portal_diag") return kDiagArgsUnits;
  return kSmallArgsUnits;
}


inline constexpr std::string_view kCallTooLarge = "The command call is too large for the bridge.";
inline constexpr std::string_view kNotReadable = "The bridge message is not readable.";

}  // namespace parlour::shell::bridge
