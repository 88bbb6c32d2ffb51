/*
 * Writes the parameter strings for the NSIS and MSI installers, splits a command line back into
 * arguments and words start failures. Both builders join their items with single spaces and add no
 * quotes while joining, so each item must be ready for the command line: saved arguments are
 * escaped here, while installer_args go in as given. The two formats nest quotes differently,
 * hence an escape function for each.
 */
#include "updater/command_line.hpp"

#include "common/utf8.hpp"
#include "updater/signature.hpp"

namespace parlour::updater {
namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ' ';
    out += items[i];
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view text) { return lossy_utf8(text); }

std::string escape_nsis_argument(std::string_view argument) {
  // Empty text needs quotes to survive as an argument, and a slash forces them so that a saved /S
  // does not appear as a bare switch.
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The loop has already written the run of backslashes once; this doubles it and adds one to
      // escape the quote, so a\"b becomes a\\\"b.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// The result sits inside the quoted LAUNCHAPPARGS value, where two quotes stand for one. Quotes
// around an argument are therefore written twice, and a quote within it four times.
std::string escape_msi_property_argument(std::string_view argument) {
  std::string text = utf8_lossy(argument);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  for (char c : text) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // Only the value of an option is quoted: --name=a b becomes --name=""a b"", while a plain a b
  // becomes ""a b"".
  const std::size_t eq = escaped.find('=');
  if (escaped.starts_with('-') && eq != std::string::npos) {
    return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

// Passive mode with relaunch and the saved argument my file gives /P /UPDATE /R /ARGS "my file".
// BasicUi leaves out /R but still passes the saved arguments.
std::string build_nsis_params(InstallerMode mode, bool relaunch, const std::vector<std::string>& saved_args,
                              const std::vector<std::string>& installer_args) {
  std::vector<std::string> items;
  if (mode == InstallerMode::Quiet) items.emplace_back("/S");
  if (mode == InstallerMode::Passive) items.emplace_back("/P");
  items.emplace_back("/UPDATE");
  if (relaunch) {
    if (mode != InstallerMode::BasicUi) items.emplace_back("/R");
    items.emplace_back("/ARGS");
    for (const auto& arg : saved_args) items.push_back(escape_nsis_argument(arg));
  }
  items.insert(items.end(), installer_args.begin(), installer_args.end());
  return join(items);
}

std::string build_msi_params(std::string_view quoted_path, InstallerMode mode, bool relaunch,
                             const std::vector<std::string>& saved_args,
                             const std::vector<std::string>& installer_args) {
  std::vector<std::string> items;
  items.emplace_back("/i");
  items.emplace_back(quoted_path);
  switch (mode) {
    case InstallerMode::BasicUi:
      items.emplace_back("/qb+");
      break;
    case InstallerMode::Quiet:
      items.emplace_back("/quiet");
      break;
    case InstallerMode::Passive:
      items.emplace_back("/passive");
      break;
  }
  items.emplace_back("/promptrestart");
  items.insert(items.end(), installer_args.begin(), installer_args.end());
  if (relaunch) {
    items.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    escaped.reserve(saved_args.size());
    for (const auto& arg : saved_args) escaped.push_back(escape_msi_property_argument(arg));
    // The single saved argument a b gives LAUNCHAPPARGS="""a b"""; no saved arguments give an
    // empty pair of quotes.
    items.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  }
  return join(items);
}

std::string msiexec_program(const std::optional<std::string>& systemroot) {
  // A value that is not valid UTF-8 counts as unset and leaves the bare program name.
  if (systemroot && is_valid_utf8(*systemroot)) return *systemroot + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

std::vector<std::string> split_windows_command_line(std::string_view params) {
  std::vector<std::string> args;
  std::string current;
  // Records that an argument has begun even when it holds no text, so "" yields one empty
  // argument.
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = params.size();
  while (i < n) {
    const char c = params[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) {
        args.push_back(std::move(current));
        current.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t j = i;
      while (j < n && params[j] == '\\') ++j;
      const std::size_t run = j - i;
      // Before a quote, backslashes pair up: three give one backslash and a literal quote, while
      // two give one backslash and leave the quote to be read as a delimiter on the next pass.
      // Elsewhere they are kept unchanged.
      if (j < n && params[j] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current += '"';
          ++j;
        }
      } else {
        current.append(run, '\\');
      }
      i = j;
      continue;
    }
    if (c == '"') {
      // A run of quotes: each third one in a row is a literal quote, and the
      // run leaves quoting on only when one quote is left over.
      int count = quoted ? 1 : 0;
      while (i < n && params[i] == '"') {
        if (++count == 3) {
          current += '"';
          count = 0;
        }
        ++i;
      }
      // For "a b" the first run counts 1 and turns quoting on; the closing run starts from 1,
      // reaches 2 and turns it off.
      quoted = count == 1;
      continue;
    }
    current += c;
    ++i;
  }
  // An unclosed quote is no error: the rest of the text becomes the last argument.
  if (in_argument) args.push_back(std::move(current));
  return args;
}

// Expects a failed ShellExecuteW result, which is 32 or less; 5 gives "Access is denied. (os error
// 5)".
std::string start_error_text(long long code) {
  auto os_error = [code](std::string_view message) {
    return std::string(message) + " (os error " + std::to_string(code) + ")";
  };
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    // The system's messages for the Windows error codes of the same number.
    case 2:
      return os_error("The system cannot find the file specified.");
    case 3:
      return os_error("The system cannot find the path specified.");
    case 5:
      return os_error("Access is denied.");
    case 8:
      return os_error("Not enough memory resources are available to process this command.");
    case 11:
      return os_error("An attempt was made to load a program with an incorrect format.");
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace parlour::updater
