// The program's shell, command dispatcher, update commands and updater
// plug-in in real web views, for the update tests. Each binary runs inside
// scripts/netns-run, where the test hosts file and CA bundle replace the
// system's, so the real HTTP client reaches loopback servers unchanged.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "update_commands/commands.hpp"
#include "update_commands/plugin.hpp"

namespace parlour::update::webtest {

using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;

// The application as main() builds it; `updater_settings` replaces the
// compiled-in entry `plugins.updater` when given (test code only).
inline GtkShellApp* start_app(std::optional<nlohmann::ordered_json> updater_settings = std::nullopt) {
  auto context = context::build_app_context(context::generated_asset_table());
  if (!context.ok()) {
    ADD_FAILURE() << context.error().text;
    return nullptr;
  }
  if (updater_settings) context->config.plugins["updater"] = *updater_settings;
  update::register_update_commands();
  auto app = testing::make_shell_app(std::move(context).value(), {update::updater_plugin()});
  if (!app.ok()) {
    ADD_FAILURE() << app.error().text;
    return nullptr;
  }
  return *app;
}

inline WebKitWebView* view_of(GtkShellApp* app, const char* label) {
  return static_cast<GtkShellWebView*>(app->webview(label))->view();
}

// Runs `call` (an expression giving a promise) in the view and answers
// ["resolved", value] or [typeof rejection, rejection] as JSON text.
inline std::string settle(WebKitWebView* view, const std::string& call, int timeout_ms = 30000) {
  const std::string body =
      "try { const v = await " + call + "; return ['resolved', v]; } catch (e) { return [typeof e, e]; }";
  auto r = testing::eval_json(view, body, timeout_ms);
  if (!r.ok()) return "eval failed: " + r.error().text;
  return *r;
}

inline std::string rejected_with(const std::string& text) {
  return nlohmann::json::array({"string", text}).dump();
}

}  // namespace parlour::update::webtest
