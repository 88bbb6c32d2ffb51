#include "shell/dialog_text.hpp"

namespace parlour::shell {
namespace {

bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Bytes of the first code points of `text` within `points` code points and
// `breaks` line breaks (the cut comes before the line break that exceeds).
std::size_t head_bytes(std::string_view text, std::size_t points, std::size_t breaks) {
  std::size_t seen_points = 0, seen_breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_code_point(text[i])) continue;
    if (seen_points == points || (text[i] == '\n' && seen_breaks == breaks)) return i;
    ++seen_points;
    if (text[i] == '\n') ++seen_breaks;
  }
  return text.size();
}

// The same from the end: bytes of the last code points.
std::size_t tail_bytes(std::string_view text, std::size_t points, std::size_t breaks) {
  std::size_t seen_points = 0, seen_breaks = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (!starts_code_point(text[i])) continue;
    if (seen_points == points || (text[i] == '\n' && seen_breaks == breaks)) {
      // Starts after this code point.
      std::size_t next = i + 1;
      while (next < text.size() && !starts_code_point(text[next])) ++next;
      return text.size() - next;
    }
    ++seen_points;
    if (text[i] == '\n') ++seen_breaks;
  }
  return text.size();
}

}  // namespace

std::string fit_dialog_text(std::string_view text) {
  std::size_t points = 0, lines = 1;
  for (char c : text) {
    if (starts_code_point(c)) ++points;
    if (c == '\n') ++lines;
  }
  if (points <= kDialogTextMaxCodePoints && lines <= kDialogTextMaxLines) return std::string(text);
  const std::size_t head = head_bytes(text, kDialogTextMaxCodePoints * 2 / 3, kDialogTextMaxLines * 2 / 3 - 1);
  const std::string_view rest = text.substr(head);
  // The mark's three code points count too: the result is within the bounds.
  const std::size_t tail = tail_bytes(rest, kDialogTextMaxCodePoints - kDialogTextMaxCodePoints * 2 / 3 - 3,
                                      kDialogTextMaxLines / 3 - 1);
  std::string fitted;
  fitted.reserve(head + kDialogTextOmission.size() + tail);
  fitted.append(text.substr(0, head));
  fitted.append(kDialogTextOmission);
  fitted.append(rest.substr(rest.size() - tail));
  return fitted;
}

}  // namespace parlour::shell
