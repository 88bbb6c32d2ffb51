// Small text helpers for the readers' messages.
#pragma once

#include <string>
#include <string_view>

namespace parlour::updater {

// The first character of `text` (one UTF-8 sequence) in single quotes;
// control characters, quotes, backslashes and bytes that are not UTF-8 are
// escaped, so a message never carries raw control bytes.
std::string quote_char(std::string_view text);

// Appends the single byte `c` as it stands inside a `quote`-delimited message
// literal: the quote itself, backslashes and control bytes are escaped.
void append_escaped(std::string& out, char c, char quote);

}  // namespace parlour::updater
