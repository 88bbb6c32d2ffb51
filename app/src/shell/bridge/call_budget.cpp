/*
 * Keeps a token bucket per web view label, one balance for calls and one for text units, and
 * refuses a call that either balance can't cover. Each admit refills the caller's balances from
 * the elapsed time, then charges or counts the call. Refusals gather in the view's record until a
 * line reports them, at the latest in the destructor.
 */
#include "shell/bridge/call_budget.hpp"

#include <algorithm>
#include <utility>

#include "common/line_writer.hpp"

namespace parlour::shell::bridge {

std::string over_budget_line(std::string_view webview_label, std::uint64_t count) {
  std::string line = std::to_string(count);
  line += count == 1 ? " call from webview `" : " calls from webview `";
  line += webview_label;
  line += "` refused: over its budget";
  return line;
}

CallBudget::CallBudget(Rates rates)
    : CallBudget(rates, [] { return Clock::now(); }, [](std::string_view line) { stderr_lines().write(line); }) {}

CallBudget::CallBudget(Rates rates, Now now, Report report)
    : rates_(rates), now_(std::move(now)), report_(std::move(report)) {}

CallBudget::~CallBudget() {
  const Clock::time_point now = now_();
  for (auto& [label, view] : views_)
    if (view.refused) write_count(label, view, now);
}

// Zeroing the count means each refusal is reported once; admit calls this with mu_ held.
void CallBudget::write_count(const std::string& label, View& view, Clock::time_point now) {
  report_(over_budget_line(label, view.refused));
  view.refused = 0;
  view.last_line = now;
  view.has_line = true;
}

bool CallBudget::admit(const std::string& webview_label, std::size_t units) {
  std::lock_guard lock(mu_);
  const Clock::time_point now = now_();
  // With the default rates a full bucket holds 200 * 2 = 400 calls, and an empty one refills in
  // two seconds.
  const double max_calls = rates_.calls_per_second * rates_.burst_seconds;
  const double max_units = rates_.units_per_second * rates_.burst_seconds;
  auto [it, fresh] = views_.try_emplace(webview_label);
  View& view = it->second;
  if (fresh) {
    view.calls = max_calls;
    view.units = max_units;
    view.refilled = now;
  }
  const double elapsed = std::chrono::duration<double>(now - view.refilled).count();
  if (elapsed > 0) {
    view.calls = std::min(max_calls, view.calls + elapsed * rates_.calls_per_second);
    view.units = std::min(max_units, view.units + elapsed * rates_.units_per_second);
    view.refilled = now;
  }
  // Counts of other views whose flood has stopped are written with the next
  // call of any view.
  const auto second = std::chrono::seconds(1);
  // No has_line test is needed: a view's first refusal is written at once, so a count left over
  // implies an earlier line.
  for (auto& [label, other] : views_)
    if (&other != &view && other.refused && now - other.last_line >= second) write_count(label, other, now);

  const double cost = static_cast<double>(units);
  // A refused call costs nothing, but one larger than max_units is refused even on a full bucket.
  const bool admitted = view.calls >= 1 && view.units >= cost;
  if (admitted) {
    view.calls -= 1;
    view.units -= cost;
  } else {
    ++view.refused;
  }
  // One line a second at most, the first refusal of a flood at once.
  if (view.refused && (!view.has_line || now - view.last_line >= second)) write_count(webview_label, view, now);
  return admitted;
}

}  // namespace parlour::shell::bridge
