// What the process recorded about itself at start, before GTK edited its
// arguments: the argument vector and the path of the running program's file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace parlour::updater {

struct ProcessRecord {
  std::vector<std::string> args;  // every argument, the program itself first
  // Absolute, resolved path of the program's file, or the operating-system
  // failure text ("<message> (os error N)") when it could not be found.
  Result<std::filesystem::path> executable = Error{"the process data was not recorded"};
};

// Called once, first thing in main(), before any thread starts and before
// gtk_init sees argv.
void record_process_args(int argc, const char* const* argv);

// The record made by record_process_args; written once, then only read.
const ProcessRecord& recorded_process();

// The resolved path of the running program's file (from /proc/self/exe).
Result<std::filesystem::path> current_executable_path();

}  // namespace parlour::updater
