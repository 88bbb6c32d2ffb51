// The update command task: one call, started on a worker of the async run
// time and resumed there after each wait, answered exactly once.
#include <exception>
#include <functional>
#include <memory>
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

// Resumes the task on the application's workers after each wait.
Executor on_workers(shell::App* app) {
  if (!app) return {};
  return [app](std::function<void()> step) { app->spawn(std::move(step)); };
}

using Body = Task<Result<std::optional<std::string>>> (*)(shell::CommandCall&, Executor);

Detached run_task(shell::CommandCall call, Body body) {
  // The run time counts the task as busy until its answer is out, though no
  // worker holds it while it waits.
  const std::shared_ptr<void> held = call.app ? call.app->hold_run_time() : nullptr;
  // The reply route is taken out first, so that whatever happens below the
  // call is answered once, from here.
  shell::Responder responder = std::move(call.responder);
  Reply reply;
  try {
    auto running = body(call, on_workers(call.app));
    const auto outcome = co_await running;
    reply = encode(outcome);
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

Task<Result<std::optional<std::string>>> check_body(shell::CommandCall& c, Executor resume) {
  // No named argument: whatever the call carries is not read.
  if (!c.app) co_return Error{std::string(portal::kInternalFailure)};
  auto body = check_for_update(c.webview_label, *c.app, std::move(resume));
  auto outcome = co_await body;
  co_return outcome;
}

Task<Result<std::optional<std::string>>> install_body(shell::CommandCall& c, Executor resume) {
  // The argument comes before the caller check: a bad one is refused whoever calls.
  auto version = read_text_arg(c.payload, kInstallUpdate, "version");
  if (!version) co_return version.error();
  if (!c.app) co_return Error{std::string(portal::kInternalFailure)};
  auto body = install_update(c.webview_label, *c.app, *version, std::move(resume));
  auto answer = co_await body;
  if (!answer) co_return answer.error();
  co_return std::optional<std::string>(std::move(answer).value());
}

}  // namespace

void check_for_update_task(shell::CommandCall call) { run_task(std::move(call), &check_body); }

void install_update_task(shell::CommandCall call) { run_task(std::move(call), &install_body); }

void register_update_commands() {
  portal::register_update_routes(portal::UpdateRoutes{&check_for_update_task, &install_update_task});
}

}  // namespace parlour::update
