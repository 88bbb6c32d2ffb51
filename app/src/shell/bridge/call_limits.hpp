// How large one command call may be, and the texts of a call that is larger.
//
// The largest argument any command reads is a page address (the portal's
// page report carries location.href, and the calling address travels with
// every call): servers refuse request lines past 8-64 KiB, so 256 Ki
// characters hold such an address twice with room to spare, while the other
// arguments are a few bytes (numbers, a flag, a key name, a version, an event
// name) or are cut to 400 characters (the diagnostic line). The bound keeps
// the host's share of any call, admitted or refused, far below a frame.
#pragma once

#include <cstddef>
#include <string_view>

namespace parlour::shell::bridge {

// The relay's bound, in UTF-16 code units: the call as the page hands it
// plus the calling document's address. relay.js holds the same number.
inline constexpr std::size_t kMaxCallUnits = std::size_t{256} * 1024;
// The host's bound, in UTF-8 bytes, over the command name, the address and
// the arguments: one UTF-16 code unit is at most three UTF-8 bytes.
inline constexpr std::size_t kMaxCallBytes = 3 * kMaxCallUnits;

inline constexpr std::string_view kCallTooLarge = "The command call is too large for the bridge.";
inline constexpr std::string_view kNotReadable = "The bridge message is not readable.";

}  // namespace parlour::shell::bridge
