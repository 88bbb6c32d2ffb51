// The portal's page-load hook: at the start of each new top-level document
// every web view hears that nothing plays any more; at the end of each
// top-level navigation, failed ones included, the address is written out.
#pragma once

#include <string>

#include "shell/shell.hpp"

namespace parlour::portal {

// Started: emits "media-playback-state" false; a failed emission is one
// standard-error line. Finished: writes "Loaded portal page: " and the
// serialised address to standard output, then complains on standard error
// when the web view is not `portal`. Never fails, keeps no state.
void on_portal_page_load(shell::App& app, shell::WebView& webview, shell::PageLoadEvent event,
                         const std::string& url);

// The hook in the shell's form, bound to the application that emits the event.
shell::PageLoadHook portal_page_load_hook(shell::App& app);

}  // namespace parlour::portal
