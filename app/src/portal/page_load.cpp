#include "portal/page_load.hpp"

#include "portal/caller.hpp"
#include "portal/events.hpp"
#include "portal/output.hpp"
#include "url/url.hpp"

namespace parlour::portal {

void on_portal_page_load(shell::App& app, shell::WebView& webview, shell::PageLoadEvent event,
                         const std::string& url) {
  if (event == shell::PageLoadEvent::Started) {
    // The page being replaced can no longer be playing; the new one reports
    // playback itself once a video starts.
    if (auto emitted = app.emit(kMediaPlaybackStateEvent, shell::Json(false)); !emitted)
      write_stderr_line("Failed to reset playback state on navigation: " + emitted.error().text);
    return;
  }

  // The shell hands over its committed address; what it cannot parse (nothing
  // committed yet) is written as it stands.
  auto parsed = url::parse(url);
  write_stdout_line("Loaded portal page: " + (parsed ? parsed->href() : url));
  if (std::string label = webview.label(); label != kPortalLabel)
    write_stderr_line("Unexpected portal WebView label: " + label);
}

shell::PageLoadHook portal_page_load_hook(shell::App& app) {
  return [&app](shell::WebView& webview, shell::PageLoadEvent event, const std::string& url) {
    on_portal_page_load(app, webview, event, url);
  };
}

}  // namespace parlour::portal
