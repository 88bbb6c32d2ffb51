/*
 * Waits for a condition by stepping the default GLib main context on the calling thread, so GTK
 * callbacks and the predicate run in turn there. The page loads, timed pauses and script
 * evaluations are all built on that one loop. Each round also answers visible message dialogs, so
 * a page held up by an alert or confirm can go on while a test waits for something else. The
 * dialog texts and the accept flag are process-wide and carry over between tests.
 */
#include "harness.hpp"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "portal/dispatch.hpp"
#include "portal/state.hpp"
#include "startup/window_setup.hpp"

namespace parlour::testing {

bool init_gtk() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

Result<shell::gtk::GtkShellApp*> make_shell_app(context::AppContext context, std::vector<shell::Plugin> plugins) {
  shell::Builder builder;
  builder.plugins = std::move(plugins);
  builder.state.emplace<portal::AppState>();
  builder.command_handler = &portal::dispatch_command;
  builder.setup = &startup::setup_window_and_webviews;
  auto* app = new shell::gtk::GtkShellApp(std::move(builder), std::move(context));
  if (auto init = app->init(); !init.ok()) return init.error();
  app->run_setup();
  return app;
}

bool accept_dialogs = false;

std::vector<std::string>& dialog_texts() {
  static std::vector<std::string> texts;
  return texts;
}

std::string use_private_data_dirs(const std::string& prefix) {
  std::string dir = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's inside the string's own buffer. On failure the result is empty and
  // the environment stays as it was.
  if (!mkdtemp(dir.data())) return "";
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  return dir;
}

namespace {
void answer_dialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* text = nullptr;
    g_object_get(w->data, "text", &text, nullptr);
    dialog_texts().push_back(text ? text : "");
    g_free(text);
    // An alert has only OK; Cancel is refused there, so answer OK.
    GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
    gtk_dialog_response(GTK_DIALOG(w->data), accept_dialogs || !cancel ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
}
}  // namespace

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The predicate is tested before the deadline, so a condition that already holds succeeds even
  // with a timeout of 0.
  while (!done()) {
    answer_dialogs();
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    // The iteration above does not block, so the deadline is noticed even when no event arrives;
    // this short sleep keeps an idle loop from spinning.
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

void pump(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra second lets the predicate end the wait: pump(100) stops after about 100 ms, well
  // before its limit of 1100 ms.
  wait_until([&] { return std::chrono::steady_clock::now() > deadline; }, ms + 1000);
}

namespace {
struct EvalState {
  bool done = false;
  std::string json;
  std::string error;
};
}  // namespace

Result<std::string> eval_json(WebKitWebView* view, const std::string& body, int timeout_ms) {
  auto state = std::make_shared<EvalState>();
  // The callback owns this second reference and deletes it, so a script that finishes after the
  // wait has timed out still writes to live state.
  auto* keep = new std::shared_ptr<EvalState>(state);
  // Undefined becomes null because JSON.stringify(undefined) gives no text. "return 1 + 1;"
  // answers 2, and a thrown Error('x') answers throw: x as a successful result, which is not JSON.
  const std::string wrapped = "try { const __r = await (async () => { " + body +
                              " })(); return JSON.stringify(__r === undefined ? null : __r); } "
                              "catch (e) { return 'throw: ' + String(e && e.message !== undefined ? e.message : e); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<EvalState>*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*holder)->error = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
        } else {
          gchar* text = jsc_value_to_string(value);
          (*holder)->json = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        (*holder)->done = true;
        delete holder;
      },
      keep);
  if (!wait_until([&] { return state->done; }, timeout_ms)) return Error{"timed out evaluating script"};
  if (!state->error.empty()) return Error{state->error};
  return state->json;
}

bool wait_loaded(WebKitWebView* view, const std::string& uri_prefix, int timeout_ms) {
  return wait_until(
      [&] {
        const gchar* uri = webkit_web_view_get_uri(view);
        return !webkit_web_view_is_loading(view) && uri &&
               std::string(uri).rfind(uri_prefix, 0) == 0;
      },
      timeout_ms);
}

}  // namespace parlour::testing
