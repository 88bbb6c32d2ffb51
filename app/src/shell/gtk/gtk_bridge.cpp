// The bridge transport of the GTK backend: a page's call arrives as a script
// message with a reply and goes on to the shared call path (shell/bridge/);
// its answer goes back on the main thread. Events go to a page's bridge world.
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/call_path.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_bridge.hpp"
#include "shell/gtk/main_thread_check.hpp"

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
    mark_main_thread_work();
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
Responder make_responder(const std::shared_ptr<ReplyHandle>& handle) {
  return Responder([handle](bool ok, const nlohmann::ordered_json& value) {
    invoke_on_main([handle, text = envelope_text(ok, value)] { handle->send(text); });
  });
}

// The relay's object, read member by member from the page's value.
class JscCallMessage final : public bridge::CallMessage {
 public:
  explicit JscCallMessage(JSCValue* value) : value_(value) {}

  bool is_object() const override { return jsc_value_is_object(value_); }

  // The string's own length property: no conversion of its text.
  std::optional<std::size_t> length(std::string_view member) const override {
    JSCValue* part = jsc_value_object_get_property(value_, std::string(member).c_str());
    std::optional<std::size_t> result;
    if (part && jsc_value_is_string(part)) {
      JSCValue* units = jsc_value_object_get_property(part, "length");
      if (units && jsc_value_is_number(units)) {
        const double n = jsc_value_to_double(units);
        if (n >= 0) result = static_cast<std::size_t>(n);
      }
      if (units) g_object_unref(units);
    }
    if (part) g_object_unref(part);
    return result;
  }

  std::optional<std::string> text(std::string_view member) const override {
    JSCValue* part = jsc_value_object_get_property(value_, std::string(member).c_str());
    std::optional<std::string> result;
    if (part && jsc_value_is_string(part)) {
      gchar* raw = jsc_value_to_string(part);
      if (raw) result.emplace(raw);
      g_free(raw);
    }
    if (part) g_object_unref(part);
    return result;
  }

 private:
  JSCValue* value_;
};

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
  const JscCallMessage message(value);
  bridge::receive_call(v->app_.endpoint(), {v->label(), v->window().label()}, message, std::move(responder));
  return TRUE;
}

bridge::Endpoint GtkShellApp::make_endpoint() {
  bridge::Endpoint endpoint;
  endpoint.app = this;
  endpoint.handler = &builder_.command_handler;
  endpoint.budget = std::make_shared<bridge::CallBudget>(builder_.call_rates);
  endpoint.add_listener = [this](const std::string& label, const std::string& event) {
    for (const auto& v : views_)
      if (v->label() == label) v->add_listener(event);
  };
  return endpoint;
}

}  // namespace parlour::shell::gtk
