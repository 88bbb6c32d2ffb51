/*
 * Builds the window first, because both web views are added to it, then the main view on the app's
 * own page and the portal view on the first portal site. The first failing step returns its error
 * at once, and nothing built before it is undone here.
 */
#include "startup/window_setup.hpp"

#include "portal/commands.hpp"
#include "portal/navigation.hpp"
#include "portal/page_load.hpp"
#include "portal/page_scripts.hpp"
#include "portal/sites.hpp"
#include "url/url.hpp"

namespace parlour::startup {

Result<void> setup_window_and_webviews(shell::App& app) {
  shell::WindowConfig window_config;
  window_config.label = "main";
  window_config.title = kWindowTitle;
  window_config.inner_size = kWindowInnerSize;
  window_config.min_inner_size = kWindowMinInnerSize;
  // The hook keeps a reference to app, so app must outlive the window.
  window_config.fullscreen_hook = [&app](shell::Window&, bool full) { portal::portal_window_fullscreen_changed(app, full); };
  auto window = app.build_window(window_config);
  if (!window) return window.error();

  shell::WebViewConfig main_config;
  main_config.label = "main";
  main_config.first_address = shell::AppPage{"index.html"};
  main_config.auto_resize = true;

  // Read back in physical pixels to match the unit passed below: at scale 2, a 1728 wide logical
  // window measures 3456.
  auto inner = (*window)->inner_size();
  if (!inner) return inner.error();
  if (auto added = app.add_webview(**window, std::move(main_config), 0, 0, *inner, shell::SizeUnit::Physical); !added)
    return added.error();

  auto start = url::parse(portal::PORTAL_SITES[0].url);
  if (!start) return start.error();

  shell::WebViewConfig portal_config;
  portal_config.label = "portal";
  portal_config.first_address = shell::ExternalUrl{start->href()};
  portal_config.init_scripts = {std::string(portal::PORTAL_PAGE_SCRIPT), std::string(portal::PORTAL_SCROLLBAR_SCRIPT)};
  portal_config.navigation_filter = [](const std::string& address) { return portal::is_approved_navigation(address); };
  portal_config.page_load_hook = portal::portal_page_load_hook(app);
  // Starts at one logical pixel, with auto_resize left false.
  if (auto added = app.add_webview(**window, std::move(portal_config), 0, 0, {1, 1}, shell::SizeUnit::Logical); !added)
    return added.error();
  return success();
}

}  // namespace parlour::startup
