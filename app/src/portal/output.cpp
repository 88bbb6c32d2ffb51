#include "portal/output.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "portal/text.hpp"

namespace parlour::portal {

namespace {

std::mutex& sinks_mutex() {
  static std::mutex mu;
  return mu;
}

OutputSinks& sinks() {
  static OutputSinks installed;
  return installed;
}

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole = escape_controls(line);
  whole += '\n';
  // One write per line, flushed, so a redirected stream never holds half a line.
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

void emit_line(bool to_stdout, std::string_view line) {
  std::lock_guard<std::mutex> lock(sinks_mutex());
  const auto& sink = to_stdout ? sinks().out : sinks().err;
  if (sink) {
    sink(escape_controls(line));
  } else {
    write_line(to_stdout ? stdout : stderr, line);
  }
}

}  // namespace

void write_stdout_line(std::string_view line) { emit_line(true, line); }
void write_stderr_line(std::string_view line) { emit_line(false, line); }

OutputSinks replace_output_sinks(OutputSinks next) {
  std::lock_guard<std::mutex> lock(sinks_mutex());
  OutputSinks previous = std::move(sinks());
  sinks() = std::move(next);
  return previous;
}

}  // namespace parlour::portal
