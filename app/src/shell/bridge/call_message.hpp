// One command call as a backend received it from a page's relay, read part
// by part: the bridge reads the command name and the calling address first
// and the arguments only once the access table admitted the call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlour::shell::bridge {

// The relay's members: "cmd" and "url" always, then "raw" (base64 bytes) or
// "args" (JSON text), or neither (no arguments).
class CallMessage {
 public:
  virtual ~CallMessage() = default;
  // False when the message is not the relay's object at all.
  virtual bool is_object() const = 0;
  // The member's text when it is a string; nothing otherwise.
  virtual std::optional<std::string> text(std::string_view member) const = 0;
  // The member's length when it is a string, in UTF-16 code units where the
  // backend can tell them without converting the text (bytes otherwise, at
  // least as many); nothing otherwise. Bounds are judged on it first.
  virtual std::optional<std::size_t> length(std::string_view member) const {
    auto t = text(member);
    return t ? std::optional<std::size_t>(t->size()) : std::nullopt;
  }
};

// Who sent the call: the web view's label and its window's.
struct CallSource {
  std::string webview_label;
  std::string window_label;
};

}  // namespace parlour::shell::bridge
