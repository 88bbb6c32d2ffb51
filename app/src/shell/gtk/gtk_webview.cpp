// A web view of the GTK backend: its scripts and settings, the navigation
// and page-load signals, element full screen and script dialogs.
#include <gdk/gdkkeysyms.h>

#include <memory>
#include <string>
#include <utility>

#include "common/line_writer.hpp"
#include "context/assets.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_bridge.hpp"
#include "shell/gtk/gtk_dialog.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/scripts.hpp"

namespace parlour::shell::gtk {

namespace {

// On each open dialog: the web view whose page it asks for.
constexpr const char* kDialogView = "parlour-dialog-view";

void add_script(WebKitUserContentManager* ucm, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void set_feature(WebKitSettings* settings, const char* identifier, gboolean enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

// Whether the main frame's document came with a response that `filter`
// admits. The engine's empty documents (about:blank, the stand-in for a
// refused redirect hop) have none.
bool committed_with_admitted_response(WebKitWebView* view, const NavigationFilter& filter) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  const gchar* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  return uri && filter(uri);
}

// A link or a file dropped on a page is not an address to load, in either
// view: the drop target takes no URI list, so the engine gets what the drag
// also offers as text and markup, which pages and fields may still take.
void refuse_dropped_addresses(GtkWidget* widget) {
  GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
  if (!targets) return;
  gint n = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &n);
  GtkTargetList* kept = gtk_target_list_new(nullptr, 0);
  for (gint i = 0; i < n; ++i)
    if (g_strcmp0(entries[i].target, "text/uri-list") != 0 && g_strcmp0(entries[i].target, "_NETSCAPE_URL") != 0)
      gtk_target_list_add(kept, gdk_atom_intern(entries[i].target, FALSE), entries[i].flags, entries[i].info);
  gtk_target_table_free(entries, n);
  gtk_drag_dest_set_target_list(widget, kept);
  gtk_target_list_unref(kept);
}

}  // namespace

GtkShellWebView::GtkShellWebView(GtkShellApp& app, GtkShellWindow& window, WebViewConfig config,
                                 WebKitWebContext* context, bool local)
    : app_(app), window_(window), config_(std::move(config)), local_(local) {
  ucm_ = webkit_user_content_manager_new();
  // The relay goes first so it listens before any page script can call.
  add_script(ucm_, scripts::relay_js, kBridgeWorld);
  for (const std::string& s : app_.context().global_scripts) add_script(ucm_, s, nullptr);
  for (const std::string& s : config_.init_scripts) add_script(ucm_, s, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, kBridgeChannel, kBridgeWorld);
  g_signal_connect(ucm_, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(&GtkShellWebView::on_bridge_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm_,
                                       nullptr));
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, app_.rendering_mode() == RenderingMode::Composited
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!local_) {
    webkit_settings_set_enable_encrypted_media(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    // Here a non-auto scrollbar-width switches ::-webkit-scrollbar styling
    // off, and scrollbar-color is not drawn, so the portal's themed scroll
    // bars would come out in the toolkit's grey. Without the property the
    // ::-webkit-scrollbar rules draw them.
    set_feature(settings, "CSSScrollbarWidth", FALSE);
  } else {
    // Under the portal the page is hidden; its timers keep their times
    // there (the status poll stays at one second).
    set_feature(settings, "HiddenPageDOMTimerThrottling", FALSE);
  }

  refuse_dropped_addresses(GTK_WIDGET(view_));

  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShellWebView::on_load_changed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(&GtkShellWebView::on_uri_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShellWebView::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShellWebView::on_web_process_terminated), this);
  if (config_.page_load_hook || config_.navigation_filter)
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkShellWebView::on_load_failed), this);
  if (config_.navigation_filter)
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&GtkShellWebView::on_user_message), this);
  if (!local_) {
    g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(&GtkShellWebView::on_enter_fullscreen), this);
    g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(&GtkShellWebView::on_leave_fullscreen), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&GtkShellWebView::on_key_press), this);
  } else {
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkShellWebView::on_script_dialog), this);
  }
}

GtkShellWebView::~GtkShellWebView() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  for (GtkWidget* box : dialogs_) g_object_set_data(G_OBJECT(box), kDialogView, nullptr);
  g_object_unref(view_);
  g_object_unref(ucm_);
}

void GtkShellWebView::load_first_address() {
  if (const auto* page = std::get_if<AppPage>(&config_.first_address)) {
    std::string uri = std::string(context::kLocalOrigin) + "/" + page->path;
    webkit_web_view_load_uri(view_, uri.c_str());
  } else {
    webkit_web_view_load_uri(view_, std::get<ExternalUrl>(config_.first_address).url.c_str());
  }
}

Result<std::string> GtkShellWebView::url() const {
  if (committed_url_.empty()) return Error{"the webview `" + label() + "` has not loaded a page yet"};
  if (shows_refused_) return Error{"the webview `" + label() + "` shows no page its filter admitted"};
  return committed_url_;
}

Result<void> GtkShellWebView::reload() {
  webkit_web_view_reload(view_);
  return success();
}

Result<void> GtkShellWebView::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  return success();
}

Result<void> GtkShellWebView::set_bounds(const Rect& logical) {
  pixel_bounds_ = round_bounds(logical);
  gtk_widget_queue_resize(widget());
  return success();
}

void GtkShellWebView::restore_first_bounds() {
  pixel_bounds_ = first_bounds_;
  gtk_widget_queue_resize(widget());
}

Result<void> GtkShellWebView::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return success();
}

void GtkShellWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    // A load in a live web process (a site switch, say) makes a reload that
    // waits for its turn after the process died moot: it would replace the page.
    if (v->reload_source_ != 0) {
      g_source_remove(v->reload_source_);
      v->reload_source_ = 0;
      v->reload_pacer_.cancel_waiting(RestartPacer::Clock::now());
    }
    v->requested_url_ = uri ? uri : "";
    v->refused_load_ = false;
    v->new_document_ = false;
    v->error_page_load_ = std::exchange(v->error_page_pending_, false);
    v->restore_load_ = std::exchange(v->restore_pending_, false);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    v->committed_url_ = uri ? uri : "";
    v->shows_refused_ = false;
    // A new document registers its own listeners.
    v->listeners_.clear();
    // The base view's new document starts over: nothing placed for the old
    // one may cover it (the local page shows its intro again), and the
    // window leaves full screen, which the new page starts outside of.
    if (v->is_base()) {
      v->app_.restore_overlays(v->window_);
      if (auto full = v->window_.is_fullscreen(); full && *full) (void)v->window_.set_fullscreen(false);
    }
    v->element_fullscreen_ = false;
    if (v->config_.navigation_filter) {
      // A page commits with the response the response check admitted (or,
      // back from the back-forward cache, the one it had; the engine's error
      // page follows a failure of its own). A document without one, or in a
      // load a hop of which was refused, is the engine's empty stand-in: a
      // redirect to about:blank or data: ends so, at the redirecting address.
      const bool checked = v->error_page_load_ || committed_with_admitted_response(view, v->config_.navigation_filter);
      if (!v->refused_load_ && checked && v->config_.navigation_filter(v->committed_url_)) {
        v->last_approved_url_ = v->committed_url_;
      } else if (!v->last_approved_url_.empty()) {
        // A main-frame document that neither the request nor the response
        // check saw (about:blank, that stand-in) has already replaced the
        // page; it is not reported, and no call from it is taken as the
        // page's. Going back brings the page that was shown out of the
        // back-forward cache as it was, when the engine kept it there; else
        // it is loaded again.
        v->refused_load_ = true;
        v->shows_refused_ = true;
        WebKitBackForwardListItem* back =
            webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
        if (back && v->last_approved_url_ == webkit_back_forward_list_item_get_uri(back)) {
          v->restore_pending_ = true;
          webkit_web_view_go_back(view);
        } else {
          webkit_web_view_stop_loading(view);
          webkit_web_view_load_uri(view, v->last_approved_url_.c_str());
        }
        return;
      }
    }
    // Whether a page sent back in history is a new document is known when it
    // has finished.
    if (v->restore_load_) return;
    if (v->config_.page_load_hook) v->config_.page_load_hook(*v, PageLoadEvent::Started, v->committed_url_);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A refused navigation ends with no report; the engine's error page
    // ends a load that was reported when it failed.
    if (v->refused_load_ || v->error_page_load_) return;
    if (std::exchange(v->restore_load_, false)) {
      // Restored as it was: the portal kept its page, and nothing happened.
      if (!v->new_document_) return;
      if (v->config_.page_load_hook) v->config_.page_load_hook(*v, PageLoadEvent::Started, v->committed_url_);
    }
    // Before any page committed, the current address is the one requested.
    const std::string current = v->committed_url_.empty() ? v->requested_url_ : v->committed_url_;
    if (v->config_.page_load_hook) v->config_.page_load_hook(*v, PageLoadEvent::Finished, current);
  }
}

gboolean GtkShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                         gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  const std::string uri = failing_uri ? failing_uri : "";
  if (v->config_.navigation_filter &&
      (v->refused_load_ || uri.rfind(std::string(guard::kRefusedScheme) + ":", 0) == 0 ||
       !v->config_.navigation_filter(uri))) {
    // Refused by the filter: the shown page stays, and nothing is reported.
    v->refused_load_ = true;
    return TRUE;
  }
  // A stopped or superseded load, or one the response decision ended: the
  // shown page stays and the hook reports the finished load.
  if (!v->config_.navigation_filter || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return TRUE;
  // An approved page that could not be had: the engine's own error page
  // says so. The failed load is reported as it ends; the error page is not.
  v->error_page_pending_ = true;
  return FALSE;
}

gboolean GtkShellWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  // From the web process's navigation guard (see navigation_guard.hpp).
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, guard::kRefusedMessage) == 0)
    v->refused_load_ = true;
  else if (g_strcmp0(name, guard::kDocumentMessage) == 0)
    v->new_document_ = true;
  else
    return FALSE;
  return TRUE;
}

void GtkShellWebView::on_uri_changed(GObject* object, GParamSpec*, gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  // Same-document changes (history, fragments) move the committed address;
  // during a load the address is the provisional one and is not taken.
  if (webkit_web_view_is_loading(view) || v->committed_url_.empty()) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri) v->committed_url_ = uri;
}

gboolean GtkShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No page opens a window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        // Would become a download.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if ((v->local_ || v->config_.navigation_filter) &&
          webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        const gchar* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
        const bool admitted = uri && (v->local_ ? guard::on_origin(uri, context::kLocalOrigin)
                                                : v->config_.navigation_filter(uri));
        if (!admitted) {
          v->refused_load_ = true;
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    default: {
      // The local page keeps to its origin in every frame (it has none of
      // its own elsewhere): nothing dropped on it or asked of it leaves it.
      if (v->local_) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!uri || !guard::on_origin(uri, context::kLocalOrigin)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      // The remote views' frames arrive here too, with nothing that tells
      // them from the main frame, and are not filtered. The main frame's
      // requests are refused in the web process before they are sent, and
      // its response here.
      return FALSE;
    }
  }
}

gboolean GtkShellWebView::on_enter_fullscreen(WebKitWebView*, gpointer self) {
  // Element full screen stays inside the portal's bounds; the window's state
  // is the host's alone.
  static_cast<GtkShellWebView*>(self)->element_fullscreen_ = true;
  return TRUE;
}

gboolean GtkShellWebView::on_leave_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<GtkShellWebView*>(self)->element_fullscreen_ = false;
  return TRUE;
}

gboolean GtkShellWebView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  // In element full screen WebKit takes Escape for itself before the page
  // sees it; report it as the page script would.
  if (v->element_fullscreen_ && event->keyval == GDK_KEY_Escape) {
    if (auto r = v->app_.emit("fullscreen-shortcut", "Escape"); !r)
      stderr_lines().write("Failed to forward fullscreen shortcut: " + r.error().text);
  }
  return FALSE;
}

void GtkShellWebView::close_dialogs() {
  // A dialog of a page that is gone answers nothing; the page that comes
  // back asks its own. Each answer takes its dialog off the list.
  const std::vector<GtkWidget*> open = dialogs_;
  for (GtkWidget* box : open) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
}

gboolean GtkShellWebView::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // A real window above both web views: drawn inside `main`, the portal could
  // cover it. Answered asynchronously, so the main loop never nests.
  GtkWidget* box = new_script_dialog(GTK_WINDOW(v->window_.widget()), type == WEBKIT_SCRIPT_DIALOG_CONFIRM,
                                     webkit_script_dialog_get_message(dialog));
  webkit_script_dialog_ref(dialog);
  g_object_set_data(G_OBJECT(box), kDialogView, v);
  v->dialogs_.push_back(box);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     if (auto* view = static_cast<GtkShellWebView*>(g_object_get_data(G_OBJECT(d), kDialogView)))
                       std::erase(view->dialogs_, GTK_WIDGET(d));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace parlour::shell::gtk
