#include "shell/bridge/call_path.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "context/access.hpp"
#include "context/app_context.hpp"
#include "shell/bridge/args_json.hpp"
#include "shell/bridge/base64.hpp"
#include "shell/bridge/call_limits.hpp"

namespace parlour::shell::bridge {

namespace {

using Payload = std::variant<Json, Bytes>;

// The arguments, read once their length is within the command's bound:
// bytes from "raw", JSON values from "args" (bytes when the text is not
// JSON, a lone surrogate say), an empty object when the call carries neither.
struct Decoded {
  std::optional<Payload> payload;
  std::string_view error;
};

Decoded decode_payload(const CallMessage& message, std::string_view member, std::size_t bound) {
  if (member.empty()) return {Payload(Json::object()), {}};
  if (message.length(member).value_or(0) > bound) return {std::nullopt, kCallTooLarge};
  auto text = message.text(member);
  if (!text) return {std::nullopt, kNotReadable};
  // The length a backend tells may be in UTF-16 units: a unit is at most
  // three bytes once converted.
  if (text->size() > 3 * bound) return {std::nullopt, kCallTooLarge};
  if (member == "raw") {
    auto bytes = decode_canonical_base64(*text);
    if (!bytes) return {std::nullopt, kNotReadable};
    return {Payload(std::move(*bytes)), {}};
  }
  if (auto json = parse_args(*text)) return {Payload(std::move(*json)), {}};
  return {Payload(Bytes(text->begin(), text->end())), {}};
}

void serve_listen(const Endpoint& endpoint, const CallSource& source, const Payload& payload,
                  Responder& responder) {
  const Json* args = std::get_if<Json>(&payload);
  if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string()) {
    responder.reject("invalid args `event` for command `listen`: command listen missing required key event");
    return;
  }
  if (endpoint.add_listener) endpoint.add_listener(source.webview_label, (*args)["event"].get<std::string>());
  responder.resolve(nullptr);
}

}  // namespace

void receive_call(const Endpoint& endpoint, const CallSource& source, const CallMessage& message,
                  Responder responder) {
  if (!message.is_object()) return responder.reject(std::string(kNotReadable));
  const std::optional<std::size_t> command_units = message.length("cmd");
  const std::optional<std::size_t> url_units = message.length("url");
  if (!command_units || !url_units) return responder.reject(std::string(kNotReadable));
  // The relay sends "raw" or "args", never both; "raw" wins.
  const std::optional<std::size_t> raw_units = message.length("raw");
  const std::optional<std::size_t> args_units = raw_units ? std::nullopt : message.length("args");
  const std::string_view member = raw_units ? "raw" : args_units ? "args" : "";
  const std::size_t payload_units = raw_units.value_or(args_units.value_or(0));
  if (*command_units > kMaxCommandUnits || *url_units > kMaxAddressUnits || payload_units > kAddressArgsUnits)
    return responder.reject(std::string(kCallTooLarge));
  if (endpoint.budget && !endpoint.budget->admit(source.webview_label, *command_units + *url_units + payload_units))
    return responder.reject(std::string(kOverBudget));

  const std::optional<std::string> command = message.text("cmd");
  const std::optional<std::string> url = message.text("url");
  if (!command || !url) return responder.reject(std::string(kNotReadable));
  if (command->size() > 3 * kMaxCommandUnits || url->size() > 3 * kMaxAddressUnits)
    return responder.reject(std::string(kCallTooLarge));

  // Judged on the name and the address alone: a refused call's arguments
  // are never read.
  auto decision = context::check_access(endpoint.app->context().access, *command, source.window_label,
                                        source.webview_label, context::CallOrigin{*url});
  if (decision.refusal) return responder.reject(std::move(*decision.refusal));

  Decoded decoded = decode_payload(message, member, max_args_units(*command));
  if (!decoded.payload) return responder.reject(std::string(decoded.error));

  if (*command == context::kListenCommand) return serve_listen(endpoint, source, *decoded.payload, responder);

  CommandCall call;
  call.command = *command;
  call.payload = std::move(*decoded.payload);
  call.webview_label = source.webview_label;
  call.window_label = source.window_label;
  call.app = endpoint.app;
  call.responder = std::move(responder);
  // The handler takes the call only when the name is one of its commands;
  // otherwise the call, responder included, is still here to be answered.
  const bool handled = endpoint.handler && *endpoint.handler && (*endpoint.handler)(std::move(call));
  if (!handled && call.responder.pending())  // NOLINT(bugprone-use-after-move)
    call.responder.reject("Command " + *command + " not found");
}

}  // namespace parlour::shell::bridge
