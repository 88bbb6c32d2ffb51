// Small text helpers for the readers' messages.
#pragma once

#include <string>
#include <string_view>

namespace parlour::updater {

// The first character of `text` (one UTF-8 sequence) in single quotes;
// control characters, quotes, backslashes and bytes that are not UTF-8 are
// escaped, so a message never carries raw control bytes.
std::string quote_char(std::string_view text);

}  // namespace parlour::updater
