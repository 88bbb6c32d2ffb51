// portal_get_status, portal_refresh, portal_set_bounds, portal_switch_site.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "portal/commands.hpp"
#include "portal/records.hpp"
#include "portal_fixture.hpp"

namespace parlour::portal::testing {
namespace {

const std::string kLocalOnly = "This command is only available to the local UI WebView.";

// The parameters are Json so that a test can send whole numbers, fractions or a negative zero just
// as a caller would.
Json bounds(Json x, Json y, Json width, Json height) {
  return Json{{"x", std::move(x)}, {"y", std::move(y)}, {"width", std::move(width)}, {"height", std::move(height)}};
}

using LocalCommands = PortalHost;

// The first status is already in place when the commands become available, and no event announces
// it, so a page has to ask for it.
TEST_F(LocalCommands, GetStatusRightAfterStart) {
  EXPECT_EQ(invoke("portal_get_status"), ok(Json{{"phase", "loading"}, {"message", "Loading " + name0() + "..."}}));
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(output.out.empty());
}

TEST_F(LocalCommands, OnlyMainMayCallThem) {
  // Puts the portal on an approved host, so the refusals below must come from its label and not
  // from its address.
  portal_view->committed_url = "https://" + host0() + "/";
  for (const char* command : {"portal_get_status", "portal_refresh", "portal_switch_site"})
    EXPECT_EQ(invoke(command, Json::object(), "portal"), rejected(kLocalOnly)) << command;
  EXPECT_EQ(invoke("portal_set_bounds", bounds(1, 2, 3, 4), "portal"), rejected(kLocalOnly));
  EXPECT_TRUE(app.log.empty());
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_EQ(stored_site(), 0u);
  EXPECT_EQ(stored_status().message, "Loading " + name0() + "...");
  EXPECT_TRUE(output.out.empty() && output.err.empty());
}

TEST_F(LocalCommands, RefreshAnnouncesLoadingBeforeTheReload) {
  // Moves the status away from loading first, so that the change made by the refresh can be seen.
  ASSERT_TRUE(set_portal_status(*state, PortalPhase::Loaded, "Loaded https://x/").ok());
  EXPECT_EQ(invoke("portal_refresh"), ok(nullptr));
  const Json expected = Json{{"phase", "loading"}, {"message", "Refreshing portal..."}};
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].event, "portal-status");
  EXPECT_EQ(app.emitted[0].payload, expected);
  EXPECT_EQ(app.log, std::vector<std::string>{"reload portal"});
  EXPECT_EQ(invoke("portal_get_status"), ok(expected)) << "the event carried the stored value";
}

// Refresh stores the status, emits it and then reloads, and a failure stops the steps after it
// without undoing those before. The failed emission leaves the new message stored but no reload.
// The later reload failure comes after its event, which is the single one recorded, as the failed
// emission isn't counted.
TEST_F(LocalCommands, RefreshFailuresKeepWhatWasDone) {
  app.failures["emit"] = "emit broke";
  EXPECT_EQ(invoke("portal_refresh"), rejected("emit broke"));
  EXPECT_TRUE(app.log.empty()) << "no reload after a failed announcement";
  EXPECT_EQ(stored_status().message, "Refreshing portal...");

  app.failures.clear();
  app.failures["reload"] = "reload broke";
  EXPECT_EQ(invoke("portal_refresh"), rejected("reload broke"));
  EXPECT_EQ(app.emitted.size(), 1u);
}

TEST_F(LocalCommands, SetBoundsPassesValuesUnchanged) {
  // These fractions are exact in binary, so comparing with == is sound. The second call shows that
  // a negative position is accepted, since only the width and height must be positive.
  EXPECT_EQ(invoke("portal_set_bounds", bounds(12.5, 80.25, 640.75, 360.125)), ok(nullptr));
  EXPECT_EQ(portal_view->bounds.x, 12.5);
  EXPECT_EQ(portal_view->bounds.y, 80.25);
  EXPECT_EQ(portal_view->bounds.width, 640.75);
  EXPECT_EQ(portal_view->bounds.height, 360.125);
  EXPECT_EQ(invoke("portal_set_bounds", bounds(-40, 0, 300, 200)), ok(nullptr));
  EXPECT_EQ(portal_view->bounds.x, -40.0);
  EXPECT_EQ(portal_view->bounds.y, 0.0);
  EXPECT_EQ(app.log, (std::vector<std::string>{"set_bounds portal", "set_bounds portal"}));
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(output.out.empty() && output.err.empty());
}

TEST_F(LocalCommands, SetBoundsRefusesNonFiniteAndEmptyRectangles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y, width, height;
  };
  // Covers each field with NaN or an infinity, and both sizes with zero or less. Negative zero
  // matters because -0.0 < 0 is false: a check that only looked for negative sizes would let it
  // through.
  const std::vector<Case> cases = {
      {0, 0, 0, 10},   {0, 0, 10, -0.0}, {0, 0, -1, 10},  {0, 0, 10, -5},  {nan, 0, 10, 10},
      {0, nan, 10, 10}, {0, 0, nan, 10}, {0, 0, 10, nan}, {inf, 0, 10, 10}, {0, -inf, 10, 10},
      {0, 0, inf, 10},  {0, 0, 10, inf},
  };
  // Recognisable values, so that a refused call that still placed the view would show up in the
  // checks at the end.
  portal_view->bounds = {7, 8, 9, 10};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.width << " " << c.height);
    // Called directly and not through invoke, because JSON has no way to write NaN or infinity.
    auto done = portal_set_bounds(*main_view, app, c.x, c.y, c.width, c.height);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text, "Portal bounds must be finite and have positive dimensions.");
  }
  // The same through the bridge: zero, negative zero and negative sizes.
  for (const Json& payload : {bounds(0, 0, 0, 1), bounds(0, 0, 1, -0.0), bounds(0, 0, -3, 1)})
    EXPECT_EQ(invoke("portal_set_bounds", payload),
              rejected("Portal bounds must be finite and have positive dimensions."));
  EXPECT_TRUE(app.log.empty());
  EXPECT_EQ(portal_view->bounds.x, 7);
  EXPECT_EQ(portal_view->bounds.width, 9);
}

TEST_F(LocalCommands, SetBoundsPassesOnShellFailures) {
  app.failures["set_bounds"] = "cannot place it";
  EXPECT_EQ(invoke("portal_set_bounds", bounds(1, 1, 1, 1)), rejected("cannot place it"));
}

// The answer describes the state after the switch: from site 0 the first call gives site 1 as
// active and site 0 as next, and the second call gives the reverse. Each switch also stores a
// loading status, emits it and navigates the portal.
TEST_F(LocalCommands, TwoSwitchesGoThereAndBack) {
  EXPECT_EQ(invoke("portal_switch_site"), ok(Json{{"activeSite", name1()}, {"nextSite", name0()}}));
  EXPECT_EQ(stored_site(), 1u);
  EXPECT_EQ(stored_status(), (PortalStatus{"loading", "Loading " + name1() + "..."}));
  EXPECT_EQ(invoke("portal_switch_site"), ok(Json{{"activeSite", name0()}, {"nextSite", name1()}}));
  EXPECT_EQ(stored_site(), 0u);
  EXPECT_EQ(app.log, (std::vector<std::string>{"navigate portal https://" + host1() + "/",
                                               "navigate portal https://" + host0() + "/"}));
  ASSERT_EQ(app.emitted.size(), 2u);
  EXPECT_EQ(app.emitted[0].payload, serialize_portal_status({"loading", "Loading " + name1() + "..."}));
  EXPECT_EQ(app.emitted[1].payload, serialize_portal_status({"loading", "Loading " + name0() + "..."}));
}

TEST_F(LocalCommands, ReadersUseTheLowestBitOfTheSelection) {
  **state->active_site.lock() = 3;
  // The stored 3 has its lowest bit set, so it counts as site 1 and the switch goes to site 0. The
  // value is then stored as plain 0.
  EXPECT_EQ(invoke("portal_switch_site"), ok(Json{{"activeSite", name0()}, {"nextSite", name1()}}));
  EXPECT_EQ(stored_site(), 0u);
}

// The selection changes first and is not put back on failure. The first call goes from 0 to 1,
// emits its event and fails to navigate. The second goes from 1 to 0 and fails to emit, so the
// status is stored but no navigation follows.
TEST_F(LocalCommands, SwitchFailuresKeepTheNewSelection) {
  app.failures["navigate"] = "navigation refused";
  EXPECT_EQ(invoke("portal_switch_site"), rejected("navigation refused"));
  EXPECT_EQ(stored_site(), 1u);
  EXPECT_EQ(app.emitted.size(), 1u);

  app.failures.clear();
  app.failures["emit"] = "emit broke";
  EXPECT_EQ(invoke("portal_switch_site"), rejected("emit broke"));
  EXPECT_EQ(stored_site(), 0u);
  EXPECT_EQ(stored_status().message, "Loading " + name0() + "...");
  EXPECT_TRUE(app.log.empty()) << "no navigation after a failed announcement";
}

class WithoutPortal : public PortalHost {
 protected:
  void SetUp() override { build(false); }
};

// The missing view is noticed only when a command needs it, so refresh and switch have already
// stored and announced their status when they are rejected.
TEST_F(WithoutPortal, CommandsOnThePortalSayItIsUnavailable) {
  const auto unavailable = rejected("Portal WebView is unavailable.");
  EXPECT_EQ(invoke("portal_set_bounds", bounds(0, 0, 10, 10)), unavailable);
  EXPECT_EQ(invoke("portal_refresh"), unavailable);
  EXPECT_EQ(stored_status().message, "Refreshing portal...") << "status set and announced first";

  EXPECT_EQ(invoke("portal_switch_site"), unavailable);
  EXPECT_EQ(stored_site(), 1u);
  EXPECT_EQ(stored_status().message, "Loading " + name1() + "...");
  EXPECT_EQ(invoke("portal_switch_site"), unavailable);
  EXPECT_EQ(stored_site(), 0u);
  EXPECT_EQ(stored_status().message, "Loading " + name0() + "...");
  // One event from the refresh and one from each of the two switches; the refused bounds emit
  // nothing.
  EXPECT_EQ(app.emitted.size(), 3u);
}

using FailedLocks = PortalHost;

TEST_F(FailedLocks, AFailedStatusLockAnswersForGood) {
  fail_while_holding(state->status);
  const auto unavailable = rejected("Portal status is unavailable.");
  // The second round shows that the failure lasts: reporting the error once doesn't make the lock
  // usable again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(invoke("portal_get_status"), unavailable);
    EXPECT_EQ(invoke("portal_refresh"), unavailable);
    EXPECT_EQ(invoke("portal_page_loaded", Json{{"url", "https://" + host0() + "/"}}, "portal"), unavailable);
  }
  EXPECT_TRUE(app.log.empty()) << "no reload";
  EXPECT_TRUE(app.emitted.empty());
  // The load report's line comes before the status write.
  EXPECT_EQ(output.out.size(), 2u);

  // The selection has its own lock, which still works, so the index moves from 0 to 1 before the
  // status lock stops the command.
  EXPECT_EQ(invoke("portal_switch_site"), unavailable);
  EXPECT_EQ(stored_site(), 1u) << "the index changes before the status is set";
  EXPECT_EQ(invoke("portal_set_bounds", bounds(0, 0, 1, 1)), ok(nullptr)) << "needs no lock";
}

// The reverse of the test above. The switch needs the selection first, so it fails before it emits
// or navigates, while commands that use only the status go on working.
TEST_F(FailedLocks, AFailedSelectionLockLeavesTheStatusWorking) {
  fail_while_holding(state->active_site);
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(invoke("portal_switch_site"), rejected("Portal selection is unavailable."));
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(app.log.empty());
  EXPECT_EQ(invoke("portal_refresh"), ok(nullptr));
  EXPECT_EQ(invoke("portal_get_status"), ok(Json{{"phase", "loading"}, {"message", "Refreshing portal..."}}));
}

TEST_F(LocalCommands, PageTextInTheStatusStaysData) {
  // Holds characters that could end a string or a script element, the line separator U+2028 and a
  // final backslash. The status must carry them all unchanged.
  const std::string url = "https://" + host0() + "/\");alert(1)//</script>\xE2\x80\xA8\\";
  ASSERT_EQ(invoke("portal_page_loaded", Json{{"url", url}}, "portal"), ok(nullptr));
  const Answer status = invoke("portal_get_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["message"], "Loaded " + url);
  ASSERT_FALSE(app.emitted.empty());
  EXPECT_EQ(app.emitted.back().payload, status.value);
  // Writing the status as JSON text and reading it back must give the same value, so the escaping
  // loses nothing.
  const std::string text = status.value.dump();
  EXPECT_EQ(Json::parse(text), status.value);
}

}  // namespace
}  // namespace parlour::portal::testing
