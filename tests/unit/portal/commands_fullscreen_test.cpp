// portal_set_fullscreen and portal_toggle_fullscreen, and a change by another road.
#include <gtest/gtest.h>

#include "portal/commands.hpp"
#include "portal_fixture.hpp"

namespace parlour::portal::testing {
namespace {

const std::string kExitScript =
    "if (document.fullscreenElement) document.exitFullscreen().catch(error => console.error('Unable to exit page "
    "fullscreen:', error));";

// Gives the payloads in emission order. The name check is not fatal, so an event of another name
// fails the test and its payload still shows up in the comparison.
std::vector<Json> changes(const TestApp& app) {
  std::vector<Json> out;
  for (const auto& e : app.emitted) {
    EXPECT_EQ(e.event, "fullscreen-changed");
    out.push_back(e.payload);
  }
  return out;
}

using Fullscreen = PortalHost;

TEST_F(Fullscreen, ExitScriptIsTheFixedText) {
  // The script is spelled out a second time above, so an edit to the constant fails here until
  // both texts agree.
  EXPECT_EQ(EXIT_PAGE_FULLSCREEN_SCRIPT, kExitScript);
  EXPECT_EQ(EXIT_PAGE_FULLSCREEN_SCRIPT.size(), 130u);
}

TEST_F(Fullscreen, SetTrueTwiceAnnouncesTwiceAndLeavesThePageAlone) {
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", true}}), ok(true));
  // The window is already full screen here, yet the request is neither skipped nor silent: the
  // window is set again and a second event goes out.
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", true}}), ok(true));
  EXPECT_TRUE(window->fullscreen);
  EXPECT_EQ(changes(app), (std::vector<Json>{true, true}));
  EXPECT_EQ(app.log, (std::vector<std::string>{"set_fullscreen main true", "set_fullscreen main true"}));
}

TEST_F(Fullscreen, SetFalseAsksThePortalPageToLeaveItsFullScreen) {
  // The window starts out of full screen, so the page is asked even when the window itself has
  // nothing to leave.
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", false}}), ok(false));
  EXPECT_EQ(app.log, (std::vector<std::string>{"set_fullscreen main false", "eval portal " + kExitScript}));
  EXPECT_EQ(changes(app), (std::vector<Json>{false}));
  EXPECT_TRUE(output.err.empty());
}

TEST_F(Fullscreen, ExitScriptProblemsAreOneStderrLineAndNoFailure) {
  app.failures["eval"] = "the page is gone";
  // The script is best effort: its failure becomes a line on standard error, while the reply stays
  // ok and the event still goes out.
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", false}}), ok(false));
  EXPECT_EQ(output.err, std::vector<std::string>{"Unable to request exit from page fullscreen: the page is gone"});
  EXPECT_EQ(changes(app), (std::vector<Json>{false}));
  EXPECT_TRUE(output.out.empty());
}

TEST_F(Fullscreen, SetFailuresStopBeforeTheScriptAndTheEvent) {
  // Starting in full screen makes a wrongly applied change visible: the state must still be true
  // after the refusal.
  window->fullscreen = true;
  app.failures["set_fullscreen"] = "the window manager said no";
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", false}}), rejected("the window manager said no"));
  // A failed call is not logged, so an empty log also shows that the script was never tried.
  EXPECT_TRUE(app.log.empty());
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(window->fullscreen);
}

TEST_F(Fullscreen, EmissionFailureKeepsTheWindowState) {
  app.failures["emit"] = "no listeners today";
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", true}}), rejected("no listeners today"));
  EXPECT_TRUE(window->fullscreen);
  // The event comes after the window change and nothing is rolled back. The first call left the
  // window full screen, so this toggle takes it to false although the caller again gets an error.
  EXPECT_EQ(invoke("portal_toggle_fullscreen"), rejected("no listeners today"));
  EXPECT_FALSE(window->fullscreen);
}

TEST_F(Fullscreen, ToggleTwiceGoesInAndOutWithoutTheScript) {
  EXPECT_EQ(invoke("portal_toggle_fullscreen"), ok(true));
  EXPECT_EQ(invoke("portal_toggle_fullscreen"), ok(false));
  EXPECT_EQ(changes(app), (std::vector<Json>{true, false}));
  // Unlike setting false, toggling out of full screen logs no eval.
  EXPECT_EQ(app.log, (std::vector<std::string>{"set_fullscreen main true", "set_fullscreen main false"}));
}

TEST_F(Fullscreen, ToggleFailures) {
  app.failures["is_fullscreen"] = "state unknown";
  EXPECT_EQ(invoke("portal_toggle_fullscreen"), rejected("state unknown"));
  EXPECT_TRUE(app.log.empty());
  // Without this the state query would go on failing first and the set_fullscreen failure would
  // not be reached.
  app.failures.clear();
  app.failures["set_fullscreen"] = "cannot";
  EXPECT_EQ(invoke("portal_toggle_fullscreen"), rejected("cannot"));
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_FALSE(window->fullscreen);
}

TEST_F(Fullscreen, OnlyMainMayCallThem) {
  const auto refused = rejected("This command is only available to the local UI WebView.");
  // The third argument is the label of the calling web view. The arguments are valid, so the
  // refusal can only come from the caller check.
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", true}}, "portal"), refused);
  EXPECT_EQ(invoke("portal_toggle_fullscreen", Json::object(), "portal"), refused);
  EXPECT_FALSE(window->fullscreen);
  EXPECT_TRUE(app.log.empty());
  EXPECT_TRUE(app.emitted.empty());
}

// The window changed by another road (the window manager): the same
// announcement and the same request to the portal page as the commands make,
// and never a change of the window itself.
TEST_F(Fullscreen, AChangeByAnotherRoadIsAnnouncedAsTheCommandsDo) {
  portal_window_fullscreen_changed(app, true);
  portal_window_fullscreen_changed(app, false);
  EXPECT_EQ(changes(app), (std::vector<Json>{true, false}));
  // Two notices give one script request: only the change to false concerns the page.
  EXPECT_EQ(app.log, (std::vector<std::string>{"eval portal " + kExitScript}));
  EXPECT_FALSE(window->fullscreen);
  EXPECT_TRUE(output.err.empty());

  // There is no command reply to carry an error here, so both failures become lines on standard
  // error. The script is tried first, and its failure does not hold back the announcement.
  app.failures["emit"] = "no listeners today";
  app.failures["eval"] = "the page is gone";
  portal_window_fullscreen_changed(app, false);
  EXPECT_EQ(output.err, (std::vector<std::string>{"Unable to request exit from page fullscreen: the page is gone",
                                                  "Unable to announce the fullscreen change: no listeners today"}));
}

// Builds the fixture with false in place of the usual setup, which leaves the application without
// a portal web view.
class FullscreenWithoutPortal : public PortalHost {
 protected:
  void SetUp() override { build(false); }
};

TEST_F(FullscreenWithoutPortal, SetFalseStillSucceeds) {
  window->fullscreen = true;
  EXPECT_EQ(invoke("portal_set_fullscreen", Json{{"full", false}}), ok(false));
  EXPECT_FALSE(window->fullscreen);
  // A missing portal is handled like a failed script: one line on standard error, then the event
  // as usual.
  EXPECT_EQ(output.err,
            std::vector<std::string>{"Unable to request exit from page fullscreen: Portal WebView is unavailable."});
  EXPECT_EQ(changes(app), (std::vector<Json>{false}));
}

}  // namespace
}  // namespace parlour::portal::testing
