// The ten portal commands. Each takes its values in the dispatcher's order
// and answers its result or one error message; none answers the call itself.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "portal/records.hpp"
#include "portal/state.hpp"
#include "shell/shell.hpp"

namespace parlour::portal {

inline constexpr std::string_view kPortalUnavailable = "Portal WebView is unavailable.";
inline constexpr std::string_view kInvalidBounds = "Portal bounds must be finite and have positive dimensions.";
inline constexpr std::string_view kRefreshingMessage = "Refreshing portal...";
inline constexpr std::string_view kExitPageFullscreenFailurePrefix = "Unable to request exit from page fullscreen: ";
inline constexpr std::string_view kFullscreenAnnounceFailurePrefix = "Unable to announce the fullscreen change: ";
inline constexpr std::string_view kLoadReportMismatch = "Portal load report does not match the current page.";
inline constexpr std::string_view kUnsupportedShortcut = "Unsupported fullscreen shortcut.";
inline constexpr std::string_view kAcceptedPageLoadPrefix = "Portal IPC accepted page load: ";
inline constexpr std::string_view kMediaStatePrefix = "Portal IPC media state: ";
inline constexpr std::string_view kDiagPrefix = "[portal-diag] ";
inline constexpr std::size_t kDiagMaxCodePoints = 400;

// Evaluated in the portal page when the window leaves full screen.
inline constexpr std::string_view EXIT_PAGE_FULLSCREEN_SCRIPT =
    "if (document.fullscreenElement) document.exitFullscreen().catch(error => "
    "console.error('Unable to exit page fullscreen:', error));";

// Local commands (caller `main`).
Result<PortalStatus> portal_get_status(shell::WebView& caller, AppState& state);
Result<void> portal_refresh(shell::WebView& caller, shell::Window& window, shell::App& app, AppState& state);
Result<void> portal_set_bounds(shell::WebView& caller, shell::App& app, double x, double y, double width,
                               double height);
Result<SwitchResult> portal_switch_site(shell::WebView& caller, shell::Window& window, shell::App& app,
                                        AppState& state);
Result<bool> portal_set_fullscreen(shell::WebView& caller, shell::Window& window, shell::App& app, bool full);
// Takes the application handle as well: events are sent through it.
Result<bool> portal_toggle_fullscreen(shell::WebView& caller, shell::Window& window, shell::App& app);
// The window entered or left full screen by another road than these two
// commands (the window manager, a desktop shortcut): the pages hear of it as
// they do from the commands. Never fails; a problem is one line on standard error.
void portal_window_fullscreen_changed(shell::App& app, bool full);

// Portal page commands (caller `portal` on an approved host).
Result<void> portal_page_loaded(shell::WebView& caller, shell::App& app, AppState& state, const std::string& url);
Result<void> portal_media_state(shell::WebView& caller, shell::App& app, bool playing);
Result<void> portal_fullscreen_shortcut(shell::WebView& caller, shell::App& app, const std::string& key);
Result<void> portal_diag(shell::WebView& caller, const std::string& msg);

}  // namespace parlour::portal
