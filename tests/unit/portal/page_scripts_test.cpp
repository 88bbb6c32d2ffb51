// The embedded page scripts are the exact bytes of their source files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "portal/page_scripts.hpp"

namespace parlour::portal {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageScripts, EmbeddedTextIsTheSourceFile) {
  // This file sits in tests/unit/portal/ of the source tree.
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.rfind('/')) + "/../../../app/src/portal/scripts";
  const std::string page = read_file(dir + "/portal_page.js");
  const std::string scrollbar = read_file(dir + "/portal_scrollbar.js");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(scrollbar.empty());
  EXPECT_EQ(PORTAL_PAGE_SCRIPT, page);
  EXPECT_EQ(PORTAL_SCROLLBAR_SCRIPT, scrollbar);
}

}  // namespace
}  // namespace parlour::portal
