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

// Valid UTF-8 that every reader sees as one line and whose escapes cannot be
// forged: LF, CR and TAB become "\n", "\r" and "\t", the other C0 controls
// and DEL "\x" and two hex digits, the C1 controls and U+2028/U+2029 "\u" and
// four hex digits, and a backslash "\\". Ill-formed bytes become U+FFFD.
std::string escape_controls(std::string_view text);

}  // namespace parlour::portal
