// The text of a page's alert or confirm as the dialog shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/dialog_text.hpp"

namespace parlour::shell {
namespace {

std::size_t code_points(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(DialogText, TextsWithinTheBoundsAreShownUnchanged) {
  const std::string cases[] = {
      "",
      "Lookin' foxy, rawr.",
      "Unable to check for updates: error sending request for url "
      "(https://updates.example/parlour/?action=updater&target=windows)",
      repeat("\u00e9", kDialogTextMaxCodePoints),          // two bytes each, exactly at the bound
      repeat("line\n", kDialogTextMaxLines - 1) + "last",  // exactly the most lines
  };
  for (const auto& text : cases) EXPECT_EQ(fit_dialog_text(text), text) << text.substr(0, 80);
}

TEST(DialogText, LongTextsKeepTheirStartAndEndAroundAMark) {
  const std::string version = "3.2.0-" + std::string(200000, 'a');
  struct Case {
    std::string text;
    std::size_t unit_bytes;  // bytes per code point of the repeated middle
  };
  const Case cases[] = {
      {"Unable to install updates: version " + version + " was not signed", 1},
      {"Unable to install updates: error sending request for url (https://pkg.example/" +
           std::string(100 * 1024, 'x') + ")",
       1},
      {"start " + repeat("\U0001F600", 5000) + " end", 4},
      {"start " + repeat("\u00e9", kDialogTextMaxCodePoints) + " end", 2},
      {"start" + repeat("\n", 10000) + "end", 1},
      {"start" + repeat("\r\n\u00e9", 5000) + "end", 1},
      {repeat("\n", kDialogTextMaxLines), 1},  // one line too many
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::string fitted = fit_dialog_text(c.text);
    EXPECT_LE(code_points(fitted), kDialogTextMaxCodePoints);
    EXPECT_LE(lines(fitted), kDialogTextMaxLines);
    const auto mark = fitted.find(kDialogTextOmission);
    ASSERT_NE(mark, std::string::npos) << "no visible mark where the text was shortened";
    const std::string head = fitted.substr(0, mark), tail = fitted.substr(mark + kDialogTextOmission.size());
    EXPECT_EQ(c.text.compare(0, head.size(), head), 0) << "the start is not the text's own";
    EXPECT_EQ(c.text.compare(c.text.size() - tail.size(), tail.size(), tail), 0) << "the end is not the text's own";
    EXPECT_LT(head.size() + tail.size(), c.text.size());
    // Most of what may be shown is shown.
    EXPECT_TRUE(code_points(fitted) * 2 > kDialogTextMaxCodePoints || lines(fitted) * 2 > kDialogTextMaxLines);
    // Cut between code points: the parts of a run of one character hold whole ones.
    if (c.unit_bytes > 1) {
      EXPECT_EQ((head.size() - 6) % c.unit_bytes, 0u);
      EXPECT_EQ((tail.size() - 4) % c.unit_bytes, 0u);
    }
  }
  // The start says what happened, the end how it ended.
  const std::string fitted = fit_dialog_text("Unable to install updates: version " + version + " was not signed");
  EXPECT_EQ(fitted.rfind("Unable to install updates: version 3.2.0-aaa", 0), 0u);
  EXPECT_EQ(fitted.substr(fitted.size() - 15), " was not signed");
}

}  // namespace
}  // namespace parlour::shell
