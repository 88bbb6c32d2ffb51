// The real program's portal against the approved hosts served on loopback.
#include <gtest/gtest.h>

#include "program.hpp"
#include "sites.hpp"

namespace parlour::e2e {
namespace {

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    sites_ = std::make_unique<Sites>();
    if (!sites_->ok()) GTEST_FAIL() << sites_->why();
  }
  std::unique_ptr<Sites> sites_;
};

TEST_F(Portal, LoadsSiteZeroAndReportsTheLoad) {
  sites_->page(sites_->site0(), "/", "<!doctype html><title>zero</title><p>site zero</p>");
  Program program;
  EXPECT_TRUE(program.wait_stdout("Loaded portal page: https://" + sites_->site0() + "/"));
  EXPECT_TRUE(program.wait_stdout("Portal IPC accepted page load: " + sites_->site0()));
}

}  // namespace
}  // namespace parlour::e2e
