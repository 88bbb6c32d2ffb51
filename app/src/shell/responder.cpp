#include "shell/responder.hpp"

namespace parlour::shell {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(false, std::string(kUnansweredText));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer(false, std::string(kUnansweredText));
}

void Responder::resolve(nlohmann::ordered_json value) { answer(true, std::move(value)); }

void Responder::reject(std::string message) { answer(false, std::move(message)); }

void Responder::answer(bool ok, nlohmann::ordered_json value) {
  if (!sink_) return;  // answered already: a second answer is dropped
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  try {
    sink(ok, std::move(value));
  } catch (...) {
    // The page side is gone; nothing left to tell.
  }
}

}  // namespace parlour::shell
