/*
 * Keeps one process-wide record of the arguments and the executable's path, filled by
 * record_process_args and handed out by reference. The accessor takes no lock, so the recording
 * must be over before other threads read.
 */
#include "updater/process_record.hpp"

#include <cerrno>
#include <system_error>

#include "updater/error.hpp"

namespace parlour::updater {

namespace {

ProcessRecord& record() {
  static ProcessRecord r;
  return r;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  // The kernel's link is already absolute and resolved.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{os_error_text(ec.value())};
  return path;
}

void record_process_args(int argc, const char* const* argv) {
  ProcessRecord& r = record();
  r.args.clear();
  // Copies each string, so later edits to argv don't reach the record.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) r.args.emplace_back(argv[i]);
  r.executable = current_executable_path();
}

const ProcessRecord& recorded_process() { return record(); }

}  // namespace parlour::updater
