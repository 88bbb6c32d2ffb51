// The events the host sends to the web views.
#pragma once

#include <string_view>

namespace parlour::portal {

inline constexpr std::string_view kPortalStatusEvent = "portal-status";                // PortalStatus object
inline constexpr std::string_view kMediaPlaybackStateEvent = "media-playback-state";  // boolean
inline constexpr std::string_view kFullscreenChangedEvent = "fullscreen-changed";     // boolean
inline constexpr std::string_view kFullscreenShortcutEvent = "fullscreen-shortcut";   // "F11" or "Escape"

}  // namespace parlour::portal
