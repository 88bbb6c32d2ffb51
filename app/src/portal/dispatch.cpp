/*
 * Turns a named call into one command body and makes that body's result the call's answer.
 * dispatch_command resolves the name with find_command, then either moves the call into a spawned
 * task or runs run_portal_command before returning. There the caller, the state and the arguments
 * are taken first, and an answer overload turns the body's Result into a resolve or a reject. The
 * two update routes are the only mutable state kept here; they start null, and an update command
 * is declined while its route is null.
 */
#include "portal/dispatch.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "portal/args.hpp"
#include "portal/commands.hpp"

namespace parlour::portal {

namespace {

// Atomic because dispatch_command loads the routes without a lock. Each pointer is its own atomic,
// so the pair is not replaced as one unit.
std::atomic<UpdateTask> g_check_for_update{nullptr};
std::atomic<UpdateTask> g_install_update{nullptr};

// Indexed by the numeric value of CommandId, so the order must follow the enumerators. Unknown
// comes after the last entry and has no name. A new command needs an entry here, its length in the
// assertion below and a candidate in find_command.
constexpr std::string_view kNames[] = {
    "portal_get_status",     "portal_refresh",           "portal_set_bounds",
    "portal_switch_site",    "portal_set_fullscreen",    "portal_toggle_fullscreen",
    "portal_page_loaded",    "portal_media_state",       "portal_fullscreen_shortcut",
    "portal_diag",           "check_for_update",         "install_update",
};

// There is no range check: callers must not pass Unknown, whose value 12 lies one past the last
// index, 11.
std::string_view name_of(CommandId id) { return kNames[static_cast<int>(id)]; }

// find_command selects by length first; these are the only lengths.
static_assert(kNames[0].size() == 17 && kNames[1].size() == 14 && kNames[2].size() == 17 && kNames[3].size() == 18 &&
              kNames[4].size() == 21 && kNames[5].size() == 24 && kNames[6].size() == 18 && kNames[7].size() == 18 &&
              kNames[8].size() == 26 && kNames[9].size() == 11 && kNames[10].size() == 16 && kNames[11].size() == 14);

// Compares the whole name with each candidate, since equal length alone proves nothing.
CommandId match(std::string_view name, std::initializer_list<CommandId> candidates) {
  for (CommandId id : candidates)
    if (name == name_of(id)) return id;
  return CommandId::Unknown;
}

// The values the bodies take from the call itself, in the command table's
// order: the calling web view (and its window), the application handle and
// the managed state.
Result<shell::WebView*> take_caller(const shell::CommandCall& call, std::string_view command) {
  // A call without an application gives a null view and the same refusal as an unknown label.
  // Success therefore also proves that call.app is not null, which take_state and
  // run_portal_command rely on.
  shell::WebView* view = call.app ? call.app->webview(call.webview_label) : nullptr;
  if (!view) {
    std::string text = "the calling web view `";
    text += call.webview_label;
    text += "` is not available to command `";
    text += command;
    text += "`";
    return Error{std::move(text)};
  }
  return view;
}

// Dereferences call.app unchecked, so take_caller must have succeeded for the same call first.
Result<AppState*> take_state(const shell::CommandCall& call, std::string_view command) {
  AppState* state = call.app->state<AppState>();
  if (!state) {
    std::string text = "state not managed for field `state` on command `";
    text += command;
    text += "`: manage `parlour::portal::AppState` before the event loop starts";
    return Error{std::move(text)};
  }
  return state;
}

// A command without a value still needs an answer on success, so it resolves with null.
void answer(shell::Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error().text);
  }
}

void answer(shell::Responder& responder, const Result<bool>& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error().text);
  }
}

void answer(shell::Responder& responder, const Result<PortalStatus>& result) {
  if (result) {
    responder.resolve(serialize_portal_status(*result));
  } else {
    responder.reject(result.error().text);
  }
}

void answer(shell::Responder& responder, const Result<SwitchResult>& result) {
  if (result) {
    responder.resolve(switch_result_to_json(*result));
  } else {
    responder.reject(result.error().text);
  }
}

// Takes the values of one command in order; the first that cannot be taken
// answers the call, and the body does not run.
void run_portal_command(CommandId id, shell::CommandCall& call) {
  const std::string_view name = name_of(id);
  auto& responder = call.responder;
  const auto& payload = call.payload;
  // Returns nothing, as the answer overloads do, so each case can refuse and leave in one return
  // statement.
  auto fail = [&](const Error& error) { responder.reject(error.text); };

  auto caller = take_caller(call, name);
  if (!caller) return fail(caller.error());
  // The first star unwraps the Result, the second follows the pointer it holds.
  shell::WebView& view = **caller;
  shell::App& app = *call.app;

  switch (id) {
    case CommandId::PortalGetStatus: {
      auto state = take_state(call, name);
      if (!state) return fail(state.error());
      return answer(responder, portal_get_status(view, **state));
    }
    case CommandId::PortalRefresh: {
      auto state = take_state(call, name);
      if (!state) return fail(state.error());
      return answer(responder, portal_refresh(view, view.window(), app, **state));
    }
    case CommandId::PortalSetBounds: {
      // The reading order decides which error the page sees: if both y and height cannot be read,
      // the reply is about y.
      auto x = read_number_arg(payload, name, "x");
      if (!x) return fail(x.error());
      auto y = read_number_arg(payload, name, "y");
      if (!y) return fail(y.error());
      auto width = read_number_arg(payload, name, "width");
      if (!width) return fail(width.error());
      auto height = read_number_arg(payload, name, "height");
      if (!height) return fail(height.error());
      return answer(responder, portal_set_bounds(view, app, *x, *y, *width, *height));
    }
    case CommandId::PortalSwitchSite: {
      auto state = take_state(call, name);
      if (!state) return fail(state.error());
      return answer(responder, portal_switch_site(view, view.window(), app, **state));
    }
    case CommandId::PortalSetFullscreen: {
      auto full = read_bool_arg(payload, name, "full");
      if (!full) return fail(full.error());
      return answer(responder, portal_set_fullscreen(view, view.window(), app, *full));
    }
    case CommandId::PortalToggleFullscreen:
      return answer(responder, portal_toggle_fullscreen(view, view.window(), app));
    case CommandId::PortalPageLoaded: {
      // State comes before the argument, so a call with neither is refused for the state.
      auto state = take_state(call, name);
      if (!state) return fail(state.error());
      auto url = read_string_arg(payload, name, "url");
      if (!url) return fail(url.error());
      return answer(responder, portal_page_loaded(view, app, **state, *url));
    }
    case CommandId::PortalMediaState: {
      auto playing = read_bool_arg(payload, name, "playing");
      if (!playing) return fail(playing.error());
      return answer(responder, portal_media_state(view, app, *playing));
    }
    case CommandId::PortalFullscreenShortcut: {
      auto key = read_string_arg(payload, name, "key");
      if (!key) return fail(key.error());
      return answer(responder, portal_fullscreen_shortcut(view, app, *key));
    }
    case CommandId::PortalDiag: {
      auto msg = read_string_arg(payload, name, "msg");
      if (!msg) return fail(msg.error());
      return answer(responder, portal_diag(view, *msg));
    }
    // dispatch_command diverts these three before calling this function. Should one arrive anyway,
    // the call stays pending and the check at the end of dispatch_command rejects it.
    case CommandId::CheckForUpdate:
    case CommandId::InstallUpdate:
    case CommandId::Unknown:
      break;
  }
}

bool route_update_command(UpdateTask task, shell::CommandCall& call) {
  // Tested before the move below, so a false return leaves the call whole and its responder usable
  // by whoever answers it next.
  if (!task || !call.app) return false;
  // std::function needs a copyable callable; the call itself is move-only.
  auto moved = std::make_shared<shell::CommandCall>(std::move(call));
  // Copied out so that starting the task does not read through the shared call, which the task
  // moves from.
  shell::App* app = moved->app;
  try {
    // The lambda and this function share ownership of the call. That keeps the responder reachable
    // in the handler below if spawn throws, and keeps the call alive for the task after this
    // function has returned.
    app->spawn([task, moved]() { task(std::move(*moved)); });
  } catch (...) {
    // The task could not be started; the call still gets its one answer.
    if (moved->responder.pending()) moved->responder.reject(std::string(kInternalFailure));
  }
  // Also true after a failed start, because the call has been answered by then and must not be
  // answered again.
  return true;
}

}  // namespace

// The length narrows the choice to at most three names. "install_update" has 14 characters, so it
// is compared with "portal_refresh" and then matches; a 15-character name is Unknown without a
// comparison.
CommandId find_command(std::string_view name) {
  using C = CommandId;
  switch (name.size()) {
    case 11:
      return match(name, {C::PortalDiag});
    case 14:
      return match(name, {C::PortalRefresh, C::InstallUpdate});
    case 16:
      return match(name, {C::CheckForUpdate});
    case 17:
      return match(name, {C::PortalGetStatus, C::PortalSetBounds});
    case 18:
      return match(name, {C::PortalSwitchSite, C::PortalPageLoaded, C::PortalMediaState});
    case 21:
      return match(name, {C::PortalSetFullscreen});
    case 24:
      return match(name, {C::PortalToggleFullscreen});
    case 26:
      return match(name, {C::PortalFullscreenShortcut});
    default:
      return C::Unknown;
  }
}

// Overwrites both routes; a null member makes its command unhandled again.
void register_update_routes(UpdateRoutes routes) {
  g_check_for_update.store(routes.check_for_update);
  g_install_update.store(routes.install_update);
}

// The parameter is an lvalue in here, so nothing is moved until route_update_command does it. On
// the portal path the call stays intact, and its responder can still be checked after the body has
// run.
bool dispatch_command(shell::CommandCall&& call) {
  const CommandId id = find_command(call.command);
  switch (id) {
    case CommandId::Unknown:
      return false;
    case CommandId::CheckForUpdate:
      return route_update_command(g_check_for_update.load(), call);
    case CommandId::InstallUpdate:
      return route_update_command(g_install_update.load(), call);
    default:
      break;
  }
  try {
    run_portal_command(id, call);
  } catch (...) {
    // A body that throws has already marked any lock it held; the page
    // still gets exactly one answer and the process goes on.
  }
  // Covers a body that threw before answering as well as a case that answered nothing. The pending
  // test keeps an answer already given from being followed by a second one.
  if (call.responder.pending()) call.responder.reject(std::string(kInternalFailure));
  return true;
}

}  // namespace parlour::portal
