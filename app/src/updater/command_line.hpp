// The installers' unattended command lines and their quoting. Pure functions:
// the start itself goes through the installer's platform seam.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/settings.hpp"

namespace parlour::updater {

// The windows `installMode` of the settings.
using InstallerMode = InstallMode;

// Windows command-line quoting for one argument, with "/" also forcing
// quotes (an NSIS installer would take a bare "/x" for a switch).
std::string escape_nsis_argument(std::string_view argument);

// Quoting for one argument inside the LAUNCHAPPARGS property of msiexec.
// Bytes that are not UTF-8 become U+FFFD first.
std::string escape_msi_property_argument(std::string_view argument);

// `saved_args` are the process arguments without the program itself.
std::string build_nsis_params(InstallerMode mode, bool relaunch, const std::vector<std::string>& saved_args,
                              const std::vector<std::string>& installer_args);

// `quoted_path` is the .msi path already in double quotes.
std::string build_msi_params(std::string_view quoted_path, InstallerMode mode, bool relaunch,
                             const std::vector<std::string>& saved_args,
                             const std::vector<std::string>& installer_args);

// msiexec under SYSTEMROOT when that is set and UTF-8, else the bare name.
std::string msiexec_program(const std::optional<std::string>& systemroot);

// Splits a parameter text into arguments by the rules of CommandLineToArgvW
// for the arguments after the program name: blanks and tabs separate outside
// quotes; 2n backslashes before a quote give n and the quote toggles quoting;
// 2n+1 give n and a literal quote; inside quotes, "" gives a literal quote
// and ends the quoted part; other backslashes are literal.
std::vector<std::string> split_windows_command_line(std::string_view params);

// The text of a failed start, from ShellExecuteW's return value (32 or less).
std::string start_error_text(long long code);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace parlour::updater
