// UTF-8 helpers for text that comes from a page: JSON writers and output
// lines must never fail or be split by what a page sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlour::portal {

bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as decoders do).
std::string to_valid_utf8(std::string_view text);

// The first `count` code points of valid UTF-8 text (all of it when shorter).
std::string_view first_code_points(std::string_view valid_utf8, std::size_t count);

// Valid UTF-8 in which no C0 control character remains: LF, CR and TAB become
// "\n", "\r" and "\t", the others "\x" and two hex digits. Ill-formed bytes
// become U+FFFD. The result is always a single line.
std::string escape_controls(std::string_view text);

}  // namespace parlour::portal
