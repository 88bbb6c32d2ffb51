// The portal page's reports: page loaded, playback state, full-screen keys
// and diagnostics. Everything they carry is page text: it reaches `main`
// only as JSON data and the output only with its control characters escaped.
#include "portal/caller.hpp"
#include "portal/commands.hpp"
#include "portal/events.hpp"
#include "portal/output.hpp"
#include "portal/text.hpp"
#include "shell/bridge/call_limits.hpp"
#include "url/url.hpp"

namespace parlour::portal {

// The relay sends a long diagnostic cut to what this command prints.
static_assert(shell::bridge::kDiagKeepCodePoints == kDiagMaxCodePoints);

Result<void> portal_page_loaded(shell::WebView& caller, shell::App& app, AppState& state, const std::string& url) {
  if (auto allowed = ensure_portal_caller(caller); !allowed) return allowed;
  auto reported = url::parse(url);
  if (!reported) return reported.error();
  auto current_address = caller.url();
  if (!current_address) return current_address.error();
  auto current = url::parse(*current_address);
  if (!current) return current.error();
  // Hosts only, byte for byte; no host matches only no host.
  if (reported->host != current->host) return Error{std::string(kLoadReportMismatch)};

  write_stdout_line(std::string(kAcceptedPageLoadPrefix) + reported->host.value_or(std::string()));
  // The message keeps the address exactly as the page sent it.
  auto status = set_portal_status(state, PortalPhase::Loaded, "Loaded " + url);
  if (!status) return status.error();
  return app.emit(kPortalStatusEvent, serialize_portal_status(*status));
}

Result<void> portal_media_state(shell::WebView& caller, shell::App& app, bool playing) {
  if (auto allowed = ensure_portal_caller(caller); !allowed) return allowed;
  write_stdout_line(std::string(kMediaStatePrefix) + (playing ? "true" : "false"));
  return app.emit(kMediaPlaybackStateEvent, shell::Json(playing));
}

Result<void> portal_fullscreen_shortcut(shell::WebView& caller, shell::App& app, const std::string& key) {
  if (auto allowed = ensure_portal_caller(caller); !allowed) return allowed;
  if (key != "Escape" && key != "F11") return Error{std::string(kUnsupportedShortcut)};
  return app.emit(kFullscreenShortcutEvent, shell::Json(key));
}

Result<void> portal_diag(shell::WebView& caller, const std::string& msg) {
  if (auto allowed = ensure_portal_caller(caller); !allowed) return allowed;
  // Characters are code points. The line writer escapes line breaks, control
  // characters and backslashes, so a page cannot write lines that look like
  // the host's own.
  // Each code point of the repaired text comes from at most four bytes, and
  // how a sequence is repaired depends on its own bytes alone: the kept part
  // comes from the first 4 x 400 bytes, so only those are repaired.
  const std::string text = to_valid_utf8(std::string_view(msg).substr(0, 4 * kDiagMaxCodePoints));
  write_stdout_line(std::string(kDiagPrefix) + std::string(first_code_points(text, kDiagMaxCodePoints)));
  return success();
}

}  // namespace parlour::portal
