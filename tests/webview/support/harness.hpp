// Drives real WebKitGTK web views of the shell backend from a GoogleTest
// binary: waits on the GLib main loop and evaluates scripts in pages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "context/app_context.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/shell.hpp"

namespace parlour::testing {

// gtk_init_check once per process; false without a display.
bool init_gtk();

// The application assembled on `context` as main() does it (portal state,
// command dispatch, window set-up, then `plugins`), initialised and with its
// set-up run, or the initialisation error. The app lives for the process.
Result<shell::gtk::GtkShellApp*> make_shell_app(context::AppContext context,
                                                std::vector<shell::Plugin> plugins = {});

// Iterates the default main context until `done` or the timeout.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000);
// Iterates the main context for about `ms` milliseconds.
void pump(int ms);

// Runs `body` as an async function in the page world of the view's top
// document and answers its result as JSON text, or the exception's text
// prefixed with "throw: ".
Result<std::string> eval_json(WebKitWebView* view, const std::string& body, int timeout_ms = 15000);

// Script dialogs (alert, confirm) are GTK message dialogs. While waiting,
// the harness answers each one it sees: OK when `accept_dialogs`, else Cancel
// (an alert's only button is OK either way). Their texts are kept in order.
extern bool accept_dialogs;
std::vector<std::string>& dialog_texts();

// A new folder under /tmp named from `prefix`, made the home of the portal
// context's browsing data (XDG data and cache) so tests stay out of $HOME.
// Call before the first web view; the caller removes the folder.
std::string use_private_data_dirs(const std::string& prefix);

// Waits until the view has finished loading a page at `uri_prefix` (any when empty).
bool wait_loaded(WebKitWebView* view, const std::string& uri_prefix = "", int timeout_ms = 20000);

}  // namespace parlour::testing
