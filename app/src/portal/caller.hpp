// Who may call a command: the first step of every command body.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace parlour::portal {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPortalLabel = "portal";

inline constexpr std::string_view kLocalUiOnly = "This command is only available to the local UI WebView.";
inline constexpr std::string_view kPortalOnly = "This command is only available to the portal WebView.";
inline constexpr std::string_view kNotApprovedHost = "The portal is not on an approved host.";

// True only for a host byte for byte equal to one of the two approved hosts
// (as the URL parser writes it: domain names in lower case). No suffix
// match; scheme and port are not looked at.
bool is_approved_host(std::string_view host);

// The caller must be the web view `main`. By label, so the update commands
// check it on a worker as the portal's check it on the main thread.
Result<void> ensure_local_ui_caller(std::string_view webview_label);

// The caller must be the web view `portal`, and the page it has committed
// must be on an approved host.
Result<void> ensure_portal_caller(const shell::WebView& caller);

}  // namespace parlour::portal
