// The update command task: one call, run on a worker of the async run time,
// answered exactly once.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "portal/dispatch.hpp"
#include "update_commands/args.hpp"
#include "update_commands/commands.hpp"

namespace parlour::update {

namespace {

// What goes back to the page: "null", the text as a JSON string, or the
// failure's message.
struct Reply {
  bool ok = false;
  shell::Json value;
};

Reply encode(const Result<std::optional<std::string>>& outcome) {
  if (!outcome) return {false, outcome.error().text};
  if (!outcome->has_value()) return {true, nullptr};
  return {true, **outcome};
}

template <class Body>
void run_task(shell::CommandCall call, Body body) {
  // The reply route is taken out first, so that whatever happens below the
  // call is answered once, from here.
  shell::Responder responder = std::move(call.responder);
  Reply reply;
  try {
    reply = encode(body(call));
  } catch (...) {
    // An internal fault (an allocation, a broken invariant) still answers,
    // so the page's prompt never waits for ever.
    reply = {false, std::string(portal::kInternalFailure)};
  }
  // Release the call message before the answer, as the answer comes last.
  call.payload = shell::Json();
  if (reply.ok) {
    responder.resolve(std::move(reply.value));
  } else {
    responder.reject(reply.value.get<std::string>());
  }
}

}  // namespace

void check_for_update_task(shell::CommandCall call) {
  run_task(std::move(call), [](shell::CommandCall& c) -> Result<std::optional<std::string>> {
    // No named argument: whatever the call carries is not read.
    if (!c.app) return Error{std::string(portal::kInternalFailure)};
    return check_for_update(c.webview_label, *c.app);
  });
}

void install_update_task(shell::CommandCall call) {
  run_task(std::move(call), [](shell::CommandCall& c) -> Result<std::optional<std::string>> {
    // The argument comes before the caller check: a bad one is refused whoever calls.
    auto version = read_text_arg(c.payload, kInstallUpdate, "version");
    if (!version) return version.error();
    if (!c.app) return Error{std::string(portal::kInternalFailure)};
    auto answer = install_update(c.webview_label, *c.app, *version);
    if (!answer) return answer.error();
    return std::optional<std::string>(std::move(answer).value());
  });
}

void register_update_commands() {
  portal::register_update_routes(portal::UpdateRoutes{&check_for_update_task, &install_update_task});
}

}  // namespace parlour::update
