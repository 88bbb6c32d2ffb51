// Loaded by WebKit into each web process of both contexts. Every request of
// a page passes `send-request` just before it goes out, redirects included,
// but without its frame; this tells the main frame's document requests apart
// and refuses those the rule does not admit. The remote pages' rule is the
// portal's filter; the local context names, as the module's initialization
// data, the one origin its page may show. For the remote pages it also tells
// the view of each new document, which is how the view knows a page it sent
// back in history was loaded again rather than restored.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <string_view>

#include "shell/gtk/extension/guard_rule.hpp"
#include "shell/gtk/navigation_guard.hpp"

namespace {

using namespace parlour::shell::gtk;

// Set for the local context's processes: the origin their main frame keeps to.
std::string* local_origin = nullptr;

bool admitted(const char* uri) {
  if (!uri) return false;
  if (local_origin) return guard::on_origin(uri, *local_origin);
  return guard::admits(uri);
}

std::string_view without_fragment(const char* uri) {
  std::string_view s(uri);
  return s.substr(0, s.find('#'));
}

// The page's address becomes a main-frame navigation's target when that
// navigation starts, before its first request, and a redirect's target only
// after the request for it: so a main-frame document request goes to the
// page's address, and a main-frame redirect comes from it. A subresource
// fetched from that same address names another destination.
bool is_main_document_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* uri = redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
  if (!page_uri || !uri || without_fragment(page_uri) != without_fragment(uri)) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  return !destination || std::strcmp(destination, "document") == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  if (!is_main_document_request(page, request, redirected)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (admitted(uri)) return FALSE;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(guard::kRefusedMessage, g_variant_new_string(uri ? uri : "")), nullptr, nullptr,
      nullptr);
  // Cancelling (returning TRUE) empties the request, and the engine then
  // commits an empty document in place of the current page.
  webkit_uri_request_set_uri(request, guard::kRefusedTarget);
  return FALSE;
}

void on_document_loaded(WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(guard::kDocumentMessage, nullptr), nullptr,
                                       nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  if (!local_origin) g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                             const GVariant* data) {
  // A string names the local origin; anything else is the portal's rule.
  auto* variant = const_cast<GVariant*>(data);
  if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING))
    local_origin = new std::string(g_variant_get_string(variant, nullptr));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
