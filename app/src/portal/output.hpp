// The program's own output lines: standard output for information, standard
// error for problems. Each call hands one whole line to the stream's writer
// thread and returns (see common/line_writer.hpp; flush_standard_lines before
// exiting). Control characters inside are escaped (see escape_controls), so
// text from a page can never start a line of its own.
#pragma once

#include <functional>
#include <string_view>

namespace parlour::portal {

void write_stdout_line(std::string_view line);
void write_stderr_line(std::string_view line);

// Where finished lines go (without the line break). An empty function means
// the process's own stream. Tests capture lines by replacing them.
struct OutputSinks {
  std::function<void(std::string_view line)> out;
  std::function<void(std::string_view line)> err;
};

// Installs `sinks` and answers the ones they replace.
OutputSinks replace_output_sinks(OutputSinks sinks);

}  // namespace parlour::portal
