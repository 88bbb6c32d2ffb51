// Remote address patterns of the access table: "https://host/path-glob".
// In the path glob "*" matches within one segment and "**" matches any run,
// the empty one included. A pattern names no port, query or fragment, so
// only the scheme's default port matches and query and fragment are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace parlour::context {

struct RemotePattern {
  std::string scheme;
  std::string host;
  std::string path;  // glob, begins with "/"
};

Result<RemotePattern> parse_remote_pattern(std::string_view text);

// Glob match of a URL path against a pattern path.
bool path_glob_match(std::string_view glob, std::string_view path);

}  // namespace parlour::context
