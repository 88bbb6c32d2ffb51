// What one web view's pages may send over the bridge per second, calls and
// text alike: past it a call is refused before its text is read, so a page
// that floods the bridge costs the window's thread only a bounded share of
// its time. The refused calls are answered with an error and counted on
// standard error, one line per view and second at most.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace parlour::shell::bridge {

inline constexpr std::string_view kOverBudget =
    "The bridge refused the call: this web view sent more calls than it takes in a second.";

struct CallRates {
  // Far above what the front end (a status poll a second, a call per click
  // or resize step) and the portal's page script (a few reports per page)
  // send; the burst lets a page's start go through at once.
  double calls_per_second = 200;
  double units_per_second = 2.0 * 1024 * 1024;  // UTF-16 code units
  double burst_seconds = 2;
};

class CallBudget {
 public:
  using Clock = std::chrono::steady_clock;
  using Rates = CallRates;
  using Now = std::function<Clock::time_point()>;
  using Report = std::function<void(std::string_view line)>;

  // The steady clock and standard error.
  explicit CallBudget(Rates rates = Rates{});
  CallBudget(Rates rates, Now now, Report report);
  // Writes the counts not yet written.
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  // Takes one call of `units` from the view's budget, or counts it refused.
  bool admit(const std::string& webview_label, std::size_t units);

 private:
  struct View {
    double calls = 0;
    double units = 0;
    Clock::time_point refilled;
    std::uint64_t refused = 0;  // not yet written
    Clock::time_point last_line;
    bool has_line = false;
  };
  void write_count(const std::string& label, View& view, Clock::time_point now);

  const Rates rates_;
  const Now now_;
  const Report report_;
  std::mutex mu_;
  std::map<std::string, View> views_;
};

// "N calls from webview `label` refused: over its budget"
std::string over_budget_line(std::string_view webview_label, std::uint64_t count);

}  // namespace parlour::shell::bridge
