// The portal's page-load hook against the test shell: what each event emits
// and writes, and how the setup step installs it with the filter and scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/navigation.hpp"
#include "portal/output.hpp"
#include "portal/page_load.hpp"
#include "portal/page_scripts.hpp"
#include "portal/sites.hpp"
#include "startup/window_setup.hpp"
#include "test_backend.hpp"

namespace parlour::portal {
namespace {

using shell::PageLoadEvent;
using shell::testing::TestApp;

// Feeds page-load events to the portal's hook and checks what it emits and writes. The fixture
// builds a window with a "main" and a "portal" web view and swaps the output sinks for two
// vectors, so each test reads its results from app_.emitted, out_ and err_. Started resets the
// playback state through an event, and Finished writes the address as a line. The last test leaves
// the fixture aside and runs the real setup step, then calls the hooks it installed.
class PageLoadHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to precede the assertions below. TearDown runs even after a fatal failure in SetUp,
    // and it must have the real sinks in previous_ to put back.
    previous_ = replace_output_sinks({[this](std::string_view l) { out_.emplace_back(l); },
                                      [this](std::string_view l) { err_.emplace_back(l); }});
    auto window = app_.build_window({"main", "t", {800, 600}, {100, 100}});
    ASSERT_TRUE(window.ok());
    // Both labels exist so that a test can also call the hook from a web view that is not the
    // portal.
    for (const char* label : {"main", "portal"}) {
      shell::WebViewConfig config;
      config.label = label;
      ASSERT_TRUE(app_.add_webview(**window, config, 0, 0, {1, 1}, shell::SizeUnit::Logical).ok());
    }
  }
  // The sinks hold a pointer to this fixture, so they must be gone before it is destroyed.
  void TearDown() override { replace_output_sinks(std::move(previous_)); }

  // The result is dereferenced unchecked, so the label must be one that SetUp added.
  shell::WebView& view(const char* label) { return *app_.webview(label); }
  // Returns the payloads in emission order and expects each event to be a playback one, so a test
  // that uses it also rules out events of other names.
  std::vector<bool> playback_events() const {
    std::vector<bool> values;
    for (const auto& e : app_.emitted) {
      EXPECT_EQ(e.event, "media-playback-state");
      values.push_back(e.payload.get<bool>());
    }
    return values;
  }

  TestApp app_;
  std::vector<std::string> out_, err_;
  OutputSinks previous_;
  // Ends in a slash, so tests can append a path directly.
  const std::string site0_ = "https://" + std::string(APPROVED_HOSTS[0]) + "/";
};

TEST_F(PageLoadHook, StartedEmitsPlaybackFalseEveryTimeAndWritesNothing) {
  on_portal_page_load(app_, view("portal"), PageLoadEvent::Started, site0_);
  // The state is already false after the first navigation, but it is announced again: the hook
  // does not remember what it last sent.
  on_portal_page_load(app_, view("portal"), PageLoadEvent::Started, site0_ + "next");
  EXPECT_EQ(playback_events(), (std::vector<bool>{false, false}));
  ASSERT_EQ(app_.emitted.size(), 2u);
  EXPECT_TRUE(app_.emitted[0].payload.is_boolean());
  EXPECT_TRUE(out_.empty());
  EXPECT_TRUE(err_.empty());
}

TEST_F(PageLoadHook, StartedReportsAFailedEmissionOnStandardError) {
  app_.failures["emit"] = "no listener channel";
  // The hook's caller gets no error from a failed emission; the reason appears on standard error
  // instead.
  on_portal_page_load(app_, view("portal"), PageLoadEvent::Started, site0_);
  EXPECT_TRUE(app_.emitted.empty());
  EXPECT_TRUE(out_.empty());
  EXPECT_EQ(err_, (std::vector<std::string>{"Failed to reset playback state on navigation: no listener channel"}));
}

TEST_F(PageLoadHook, FinishedWritesTheSerialisedAddressAndEmitsNothing) {
  const std::string host = std::string(APPROVED_HOSTS[1]);
  struct Case {
    std::string given, written;
  };
  // The address is parsed and written in its normal form. In the third row the scheme is lowered,
  // the default port 443 dropped and the space turned into %20. Port 8443 is not the default for
  // https and stays, and the missing path becomes a slash. Dot segments are resolved, so
  // x/../y/./z becomes y/z.
  const std::vector<Case> cases = {
      {site0_, site0_},
      {"https://" + host + "/watch?v=1#t=2", "https://" + host + "/watch?v=1#t=2"},
      {"HTTPS://" + host + ":443/a b", "https://" + host + "/a%20b"},
      {"https://" + host + ":8443", "https://" + host + ":8443/"},
      {site0_ + "x/../y/./z", site0_ + "y/z"},
      {"about:blank", "about:blank"},
      // Nothing committed yet: written as it stands.
      {"", ""},
  };
  for (const auto& c : cases) {
    // Only the lines are cleared per case. Events and errors pile up, so the two checks after the
    // loop cover all rows.
    out_.clear();
    on_portal_page_load(app_, view("portal"), PageLoadEvent::Finished, c.given);
    EXPECT_EQ(out_, (std::vector<std::string>{"Loaded portal page: " + c.written})) << c.given;
  }
  EXPECT_TRUE(app_.emitted.empty());
  EXPECT_TRUE(err_.empty());
}

TEST_F(PageLoadHook, FinishedFromAnotherWebViewAlsoComplainsAfterTheLine) {
  // An unexpected label is reported but does not stop the hook: the loaded line is written all the
  // same.
  on_portal_page_load(app_, view("main"), PageLoadEvent::Finished, site0_);
  EXPECT_EQ(out_, (std::vector<std::string>{"Loaded portal page: " + site0_}));
  EXPECT_EQ(err_, (std::vector<std::string>{"Unexpected portal WebView label: main"}));
  // Started does not look at the label.
  err_.clear();
  on_portal_page_load(app_, view("main"), PageLoadEvent::Started, site0_);
  EXPECT_TRUE(err_.empty());
  EXPECT_EQ(playback_events(), (std::vector<bool>{false}));
}

TEST_F(PageLoadHook, AddressTextCannotForgeOutputLines) {
  // Whatever the shell hands over stays one line.
  on_portal_page_load(app_, view("portal"), PageLoadEvent::Finished, "not a url\nLoaded portal page: forged");
  // The text does not parse as an address, so normalising cannot remove its line break. The test
  // asks for one line with the usual prefix and leaves open how the break is written.
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0].find('\n'), std::string::npos);
  EXPECT_EQ(out_[0].rfind("Loaded portal page: ", 0), 0u);
}

TEST_F(PageLoadHook, BoundHookEmitsThroughItsApplication) {
  // The hook type has no parameter for the application, so the bound hook carries it along. It
  // refers to app_ itself, since the event shows up there.
  shell::PageLoadHook hook = portal_page_load_hook(app_);
  hook(view("portal"), PageLoadEvent::Started, site0_);
  hook(view("portal"), PageLoadEvent::Finished, site0_);
  EXPECT_EQ(playback_events(), (std::vector<bool>{false}));
  EXPECT_EQ(out_, (std::vector<std::string>{"Loaded portal page: " + site0_}));
}

// The setup step puts the filter, the hook and the two scripts on the portal
// and on nothing else, and the full-screen hook on the window.
TEST(PortalSetup, InstallsFilterHookAndScriptsOnThePortalOnly) {
  TestApp app;
  std::vector<std::string> out;
  // There is no fixture here, so the test swaps the sinks itself. Only standard output is
  // collected, into the local vector.
  auto previous = replace_output_sinks({[&](std::string_view l) { out.emplace_back(l); }, {}});
  auto setup = startup::setup_window_and_webviews(app);
  ASSERT_TRUE(setup.ok()) << setup.error().text;

  auto* portal = app.test_webview("portal");
  auto* main = app.test_webview("main");
  ASSERT_NE(portal, nullptr);
  ASSERT_NE(main, nullptr);
  const auto& config = portal->config();
  // The comparison includes the order: the page script comes first, then the scrollbar script.
  EXPECT_EQ(config.init_scripts,
            (std::vector<std::string>{std::string(PORTAL_PAGE_SCRIPT), std::string(PORTAL_SCROLLBAR_SCRIPT)}));
  EXPECT_TRUE(main->config().init_scripts.empty());
  EXPECT_FALSE(main->config().navigation_filter);
  EXPECT_FALSE(main->config().page_load_hook);

  // An empty function object converts to false, so this confirms that a filter is installed before
  // the calls below.
  ASSERT_TRUE(config.navigation_filter);
  const std::string host = std::string(APPROVED_HOSTS[0]);
  // One pass and two refusals, by scheme and by host, are enough to recognise the portal's filter.
  EXPECT_TRUE(config.navigation_filter("https://" + host + "/x"));
  EXPECT_FALSE(config.navigation_filter("http://" + host + "/x"));
  EXPECT_FALSE(config.navigation_filter("https://www." + host + "/"));

  ASSERT_TRUE(config.page_load_hook);
  config.page_load_hook(*portal, PageLoadEvent::Started, std::string(PORTAL_SITES[0].url));
  config.page_load_hook(*portal, PageLoadEvent::Finished, std::string(PORTAL_SITES[0].url));
  // Two hook calls but one event: Started emits, and Finished only writes the line checked below.
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].event, "media-playback-state");
  EXPECT_EQ(app.emitted[0].payload, shell::Json(false));
  EXPECT_EQ(out, (std::vector<std::string>{"Loaded portal page: " + std::string(PORTAL_SITES[0].url)}));

  // The window's own full-screen changes reach the pages as the commands' do.
  auto* window = app.test_window("main");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->config().fullscreen_hook);
  // Plays the part of the window reporting a change. Entering full screen needs no request to the
  // page, so the event is all there is to see.
  window->config().fullscreen_hook(*window, true);
  ASSERT_EQ(app.emitted.size(), 2u);
  // Index 1, because the playback event from the page-load hook above is still at index 0.
  EXPECT_EQ(app.emitted[1].event, "fullscreen-changed");
  EXPECT_EQ(app.emitted[1].payload, shell::Json(true));
  replace_output_sinks(std::move(previous));
}

}  // namespace
}  // namespace parlour::portal
