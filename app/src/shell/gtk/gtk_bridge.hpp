// The bridge's names inside WebKit: the script world the relay runs in and
// the message channel it posts calls on.
#pragma once

namespace parlour::shell::gtk {

inline constexpr const char* kBridgeWorld = "parlour-bridge";
inline constexpr const char* kBridgeChannel = "parlourBridge";

}  // namespace parlour::shell::gtk
