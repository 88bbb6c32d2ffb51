// The two scripts injected into every document of the portal web view, after
// the shell's bridge: the page script (shortcut keys, load report, playback,
// media-capability probe) and the scroll-bar style. Their text is
// scripts/portal_page.js and scripts/portal_scrollbar.js, embedded at build
// time so the tests run the very same bytes.
#pragma once

#include <string_view>

namespace parlour::portal {

extern const std::string_view PORTAL_PAGE_SCRIPT;
extern const std::string_view PORTAL_SCROLLBAR_SCRIPT;

}  // namespace parlour::portal
