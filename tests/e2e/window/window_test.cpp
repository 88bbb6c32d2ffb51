// The real program's window, watched from outside under Xvfb.
#include <gtest/gtest.h>

#include "program.hpp"

namespace parlour::e2e {
namespace {

constexpr const char* kTitle = "// Vesk's Parlour ::";

TEST(Window, WithoutDisplayExits101WithOneLine) {
  Program program({}, {"DISPLAY", "WAYLAND_DISPLAY"});
  auto code = program.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101);
  const auto lines = program.stderr_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("display"), std::string::npos) << lines[0];
}

TEST(Window, OpensAtItsSizeKeepsItsMinimumAndClosesWithZero) {
  Program program;
  const std::string id = find_main_window(kTitle);
  ASSERT_FALSE(id.empty()) << "no window titled " << kTitle;
  // The page has time to paint for the screenshot.
  usleep(3000000);
  auto g = window_geometry(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1728);
  EXPECT_EQ(g->height, 1176);
  screenshot("e2e-window-start");

  run_command("xdotool windowsize " + id + " 100 100");
  usleep(1000000);
  g = window_geometry(id);
  ASSERT_TRUE(g);
  EXPECT_GE(g->width, 1176);
  EXPECT_GE(g->height, 864);

  // A modal dialog (the update check fails without a server) blocks closing.
  for (const auto& other : find_windows(kTitle))
    if (other != id) run_command("wmctrl -i -c " + other);
  usleep(500000);
  run_command("wmctrl -i -c " + id);
  auto code = program.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the program did not exit after its window closed";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace parlour::e2e
