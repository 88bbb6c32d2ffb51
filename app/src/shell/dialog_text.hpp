// The text a page's alert or confirm shows: a window must fit the screen,
// and a page (or a server whose text it passes on) may hand over any amount.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlour::shell {

// Past these the text is shortened in its middle; the start says what
// happened and the end often why.
inline constexpr std::size_t kDialogTextMaxCodePoints = 3000;
inline constexpr std::size_t kDialogTextMaxLines = 60;
// Stands where the middle was left out.
inline constexpr std::string_view kDialogTextOmission = " \u2026 ";

// `text` unchanged when it is within both bounds; else its start (two thirds
// of each bound) and its end, joined by the omission mark, within both
// bounds. Cuts fall between code points, so valid UTF-8 stays valid.
std::string fit_dialog_text(std::string_view text);

}  // namespace parlour::shell
