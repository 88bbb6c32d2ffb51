/*
 * Decides by web view label and, for the portal, also by the host of its current address. The
 * label is tested first, so another web view is refused before its address is read.
 */
#include "portal/caller.hpp"

#include "portal/sites.hpp"
#include "url/url.hpp"

namespace parlour::portal {

bool is_approved_host(std::string_view host) {
  for (const auto approved : APPROVED_HOSTS)
    if (host == approved) return true;
  return false;
}

Result<void> ensure_local_ui_caller(std::string_view webview_label) {
  if (webview_label != kMainLabel) return Error{std::string(kLocalUiOnly)};
  return success();
}

Result<void> ensure_portal_caller(const shell::WebView& caller) {
  if (caller.label() != kPortalLabel) return Error{std::string(kPortalOnly)};
  auto address = caller.url();
  if (!address) return address.error();
  auto parsed = url::parse(*address);
  if (!parsed) return parsed.error();
  // An address without a host, such as about:blank, gets the same refusal as a wrong host.
  if (!parsed->host || !is_approved_host(*parsed->host)) return Error{std::string(kNotApprovedHost)};
  return success();
}

}  // namespace parlour::portal
