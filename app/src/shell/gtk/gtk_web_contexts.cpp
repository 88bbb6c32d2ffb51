// The two web contexts and their policies: `main` alone gets the local
// scheme in an ephemeral context; remote pages keep cookies and cache under
// the application's folders, fail on TLS errors, and no page downloads.
#include "context/assets.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/navigation_guard_loader.hpp"

namespace parlour::shell::gtk {

void GtkShellApp::create_web_contexts() {
  // `main`: its own ephemeral context, the only one with the local scheme.
  local_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(local_context_, std::string(context::kLocalScheme).c_str(),
                                         &GtkShellApp::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(local_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(context::kLocalScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security,
                                                                  std::string(context::kLocalScheme).c_str());
  // Its main frame keeps to the local origin, whatever is dropped on it or
  // asked of it: the guard refuses any other document before it is requested.
  load_navigation_guard(local_context_, [] { return true; }, context::kLocalOrigin);

  // Remote pages: browsing data kept under the application's own folders.
  const std::string& id = context_.config.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data_dir);
  g_free(cache_dir);
  remote_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  load_navigation_guard(remote_context_, [this] { return remote_guarded_; });
  g_signal_connect(remote_context_, "download-started", G_CALLBACK(&GtkShellApp::on_download_started), this);
  g_signal_connect(local_context_, "download-started", G_CALLBACK(&GtkShellApp::on_download_started), this);
}

void GtkShellApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // No page may write files through the web views.
  webkit_download_cancel(download);
}

}  // namespace parlour::shell::gtk
