// The local scheme: serves the embedded front end to `main` from the asset
// table, each file decoded by a task on the worker pool; any other requester
// is refused.
#include <asio/post.hpp>

#include "context/assets.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace parlour::shell::gtk {

namespace {

// Main thread only: the request, the stream and the response are GObjects.
void finish_scheme_request(WebKitURISchemeRequest* request, context::AssetResponse answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response,
                                              answer.content_type.empty() ? "text/plain" : answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void GtkShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
  GtkShellWebView* view = requester ? app->find_view(requester) : nullptr;
  if (!view || !view->is_local() || !app->context_.assets) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not available");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The file is decoded on a worker; the request itself stays on the main
  // thread, where it is answered. The worker only carries the pointer.
  std::string url = webkit_uri_scheme_request_get_uri(request);
  g_object_ref(request);
  const context::AssetTable* assets = &*app->context_.assets;
  asio::post(*app->pool_, [request, assets, url = std::move(url)] {
    context::AssetResponse answer;
    try {
      answer = context::serve_asset(*assets, url);
    } catch (...) {
      // Out of memory while decoding: an empty error answer, so the load ends.
      answer.status = 500;
    }
    invoke_on_main([request, answer = std::move(answer)]() mutable {
      finish_scheme_request(request, std::move(answer));
      g_object_unref(request);
    });
  });
}

}  // namespace parlour::shell::gtk
