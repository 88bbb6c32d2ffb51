// Answers one command call exactly once. Move-only; thread-safe to answer
// from any thread (the sink marshals to the page). Dropped unanswered, it
// rejects with kUnansweredText so the page's promise never resolves to
// undefined. Only the install that ends the process leaves a call unanswered,
// through abandon().
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlour::shell {

inline constexpr std::string_view kUnansweredText = "The command ended without an answer.";

class Responder {
 public:
  // ok: the value fulfils the promise; !ok: `value` is the rejection.
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::ordered_json value);
  void reject(std::string message);
  // Leaves the call unanswered on purpose (the process is about to exit).
  void abandon() { sink_ = nullptr; }
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void answer(bool ok, nlohmann::ordered_json value);
  Sink sink_;
};

}  // namespace parlour::shell
