/*
 * Escapes each line and gives it to the installed sink, or to the stream's queued writer when
 * there is none. One mutex guards both sinks and stays held during delivery, so a replacement
 * waits for a line in progress.
 */
#include "portal/output.hpp"

#include <mutex>
#include <string>

#include "common/line_writer.hpp"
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

void write_line(bool to_stdout, std::string_view line) {
  // Queued: a reader that stops reading must not block the GTK thread.
  (to_stdout ? stdout_lines() : stderr_lines()).write(escape_controls(line));
}

void emit_line(bool to_stdout, std::string_view line) {
  // Still held while the sink runs, and not recursive: a sink must neither write a line nor
  // replace the sinks.
  std::lock_guard<std::mutex> lock(sinks_mutex());
  const auto& sink = to_stdout ? sinks().out : sinks().err;
  if (sink) {
    sink(escape_controls(line));
  } else {
    write_line(to_stdout, line);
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
