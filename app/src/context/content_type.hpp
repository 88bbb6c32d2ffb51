// Content types of the local scheme's answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlour::context {

// The content-signature detector: the type of a body whose leading bytes
// carry a known file signature, or HTML, XML or a shell script by its
// opening text; nothing otherwise.
std::optional<std::string> detect_content_type(std::string_view body);

// The type for request path `p` and its body: the detector first (skipped
// when p ends in ".svg"), then the exact-case extension table.
std::string content_type_for(std::string_view p, std::string_view body);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace parlour::context
