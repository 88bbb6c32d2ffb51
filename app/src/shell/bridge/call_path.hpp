// The one path of a command call, the same for every backend: read the
// command name and the calling address, bounded by their lengths and by the
// calling view's budget, judge them against the access table
// by web-view label and address, only then read and decode the arguments,
// serve `listen` or hand the call to the program's command handler, and
// answer through the responder. A backend only receives the message and
// sends the answer back.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/bridge/call_budget.hpp"
#include "shell/bridge/call_message.hpp"
#include "shell/shell.hpp"

namespace parlour::shell::bridge {

// What the path needs from the backend that received the call.
struct Endpoint {
  // Gives the access table; handed on with every call.
  App* app = nullptr;
  // The program's commands; without one every admitted call is "not found".
  const CommandHandler* handler = nullptr;
  // Registers a listener of the calling web view (the shell's `listen`).
  std::function<void(const std::string& webview_label, const std::string& event)> add_listener;
  // What each web view may send per second; none: no limit.
  std::shared_ptr<CallBudget> budget;
};

void receive_call(const Endpoint& endpoint, const CallSource& source, const CallMessage& message,
                  Responder responder);

}  // namespace parlour::shell::bridge
