// The bridge transport of the GTK backend: a page's call arrives as a script
// message with a reply, is read and handed on, and its answer goes back on
// the main thread; events go to a page's bridge world.
#include <memory>
#include <optional>
#include <string>

#include "context/access.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_bridge.hpp"

namespace parlour::shell::gtk {

namespace {

// A pending reply to one bridge call. Released on the main thread only.
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  // The last owner may be a worker.
  ~ReplyHandle() {
    invoke_on_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Main thread only.
  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string envelope_text(bool ok, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json envelope;
  envelope["ok"] = ok;
  if (ok)
    envelope["value"] = value;
  else
    envelope["error"] = value.is_string() ? value : nlohmann::ordered_json(value.dump());
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Answers may come from any thread; the page is answered on the main thread.
Responder make_responder(std::shared_ptr<ReplyHandle> handle) {
  return Responder([handle](bool ok, nlohmann::ordered_json value) {
    invoke_on_main([handle, text = envelope_text(ok, value)] { handle->send(text); });
  });
}

std::optional<Bytes> decode_base64(const std::string& text) {
  gsize length = 0;
  // g_base64_decode skips invalid characters; re-encoding tells whether the text was canonical.
  guchar* data = g_base64_decode(text.c_str(), &length);
  Bytes bytes(data, data + length);
  g_free(data);
  gchar* again = g_base64_encode(bytes.data(), bytes.size());
  const bool canonical = text == again;
  g_free(again);
  if (!canonical) return std::nullopt;
  return bytes;
}

}  // namespace

void GtkShellWebView::deliver(const std::string& event, const std::string& payload_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  static constexpr char kBody[] = "if (typeof __parlourDeliver === 'function') __parlourDeliver(name, payload);";
  // WebKit does not sink the arguments: without our own reference each
  // delivery's payload would stay.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view_, kBody, -1, arguments, kBridgeWorld, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

gboolean GtkShellWebView::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                            gpointer self) {
  auto* v = static_cast<GtkShellWebView*>(self);
  Responder responder = make_responder(std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    responder.reject("The bridge message is not readable.");
    return TRUE;
  }
  gchar* raw_text = jsc_value_to_string(value);
  std::string text = raw_text ? raw_text : "";
  g_free(raw_text);
  const auto message = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() || !message.contains("url") ||
      !message["url"].is_string()) {
    responder.reject("The bridge message is not readable.");
    return TRUE;
  }
  std::variant<Json, Bytes> payload;
  if (message.contains("raw") && message["raw"].is_string()) {
    auto bytes = decode_base64(message["raw"].get<std::string>());
    if (!bytes) {
      responder.reject("The bridge message is not readable.");
      return TRUE;
    }
    payload = std::move(*bytes);
  } else if (message.contains("args") && message["args"].is_string()) {
    const std::string args_text = message["args"].get<std::string>();
    auto args = Json::parse(args_text, nullptr, false);
    if (args.is_discarded()) {
      // Not JSON (a lone surrogate, say): the command sees bytes, not values.
      payload = Bytes(args_text.begin(), args_text.end());
    } else {
      payload = std::move(args);
    }
  } else {
    payload = Json::object();
  }
  v->app_.handle_call(*v, message["cmd"].get<std::string>(), std::move(payload), message["url"].get<std::string>(),
                      std::move(responder));
  return TRUE;
}

void GtkShellApp::handle_call(GtkShellWebView& view, const std::string& command, std::variant<Json, Bytes> payload,
                              const std::string& caller_url, Responder responder) {
  auto decision = context::check_access(context_.access, command, view.window().label(), view.label(),
                                        context::CallOrigin{caller_url});
  if (decision.refusal) {
    responder.reject(*decision.refusal);
    return;
  }
  if (command == context::kListenCommand) {
    const Json* args = std::get_if<Json>(&payload);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string()) {
      responder.reject("invalid args `event` for command `listen`: command listen missing required key event");
      return;
    }
    view.add_listener((*args)["event"].get<std::string>());
    responder.resolve(nullptr);
    return;
  }
  CommandCall call;
  call.command = command;
  call.payload = std::move(payload);
  call.webview_label = view.label();
  call.window_label = view.window().label();
  call.app = this;
  call.responder = std::move(responder);
  const bool handled = builder_.command_handler && builder_.command_handler(std::move(call));
  if (!handled && call.responder.pending()) call.responder.reject("Command " + command + " not found");
}

}  // namespace parlour::shell::gtk
