// The update commands as the local page calls them, with the compiled-in
// updater settings: the endpoint's host is served on 127.0.0.1:443.
#include <algorithm>

#include "sites.hpp"
#include "update_harness.hpp"

namespace parlour::update::webtest {
namespace {

using test::Response;

// The tests share one app, one server and its growing request log, and rely on their order: the
// first expects exactly one update request so far, and the last leaves no server behind. A route
// stays in place until another replaces it, so tests set the answer they need before calling a
// command.
class UpdateFromThePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    sites_ = new e2e::Sites();
    ASSERT_TRUE(sites_->ok()) << sites_->why();
    // Must be in place before the app starts, because the page checks for an update by itself once
    // loaded.
    sites_->https().route("/parlour/", Response::empty(204));
    app_ = start_app();
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
  }

  static WebKitWebView* main_view() { return view_of(app_, "main"); }
  static test::HttpsServer& server() { return sites_->https(); }
  // A running total for the whole suite, so a test that measures its own traffic compares the
  // count before and after.
  static std::size_t update_requests() { return server().requests_for("/parlour/").size(); }
  // The compiled-in endpoint, as the client writes it in its texts.
  static std::string endpoint() {
    return app_->context().config.plugins["updater"]["endpoints"][0].get<std::string>();
  }

  static e2e::Sites* sites_;
  static GtkShellApp* app_;
};
e2e::Sites* UpdateFromThePage::sites_ = nullptr;
GtkShellApp* UpdateFromThePage::app_ = nullptr;

// The version goes into the JSON unchanged, so offer("v3.2.0") keeps its leading v and lets a test
// see where it is dropped.
std::string offer(const std::string& version) {
  return R"({"version":")" + version +
         R"(","platforms":{"windows-x86_64":{"url":"https://pkg.parlour.test/p.zip","signature":"c2ln"}}})";
}

TEST_F(UpdateFromThePage, ThePageAsksOnceAfterLoadingAndSaysThereIsNoUpdate) {
  ASSERT_TRUE(testing::wait_until([] {
    const auto& texts = testing::dialog_texts();
    return std::find(texts.begin(), texts.end(), "Lookin' foxy, rawr.") != texts.end();
  })) << "the front end's own check did not answer null";
  const auto requests = server().requests_for("/parlour/");
  // Stops the test on a mismatch, since the checks below index the first entry. Two requests would
  // mean that the page asked more than once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/parlour/?action=updater&target=windows");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].sni, sites_->update_host());
}

TEST_F(UpdateFromThePage, CheckResolvesTheCanonicalVersionOrNull) {
  struct Case {
    Response response;
    std::string expected;
  };
  // A 204 and an offer of 3.1.4 both resolve to null, while v3.2.0 resolves without its v. A 200
  // answer that is not JSON rejects instead of counting as no update.
  const Case cases[] = {
      {Response::empty(204), R"(["resolved",null])"},
      {Response::json(offer("v3.2.0")), R"(["resolved","3.2.0"])"},
      {Response::json(offer("3.1.4")), R"(["resolved",null])"},
      {Response::text(200, "<html></html>", "text/html"),
       rejected_with("error decoding response body for url (" + endpoint() + ")")},
  };
  for (const auto& c : cases) {
    server().route("/parlour/", c.response);
    const std::size_t before = update_requests();
    EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update')"), c.expected);
    // One new request per call shows that the answer comes from the server and not from an earlier
    // check.
    EXPECT_EQ(update_requests(), before + 1);
  }
  // Whatever the call carries is not read.
  server().route("/parlour/", Response::json(offer("3.2.0")));
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update', {version: 7})"), R"(["resolved","3.2.0"])");
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update', new Uint8Array([1, 2]))"),
            R"(["resolved","3.2.0"])");
}

TEST_F(UpdateFromThePage, OverlappingChecksBothSettle) {
  // Neither answer leaves before both requests have arrived.
  const std::size_t both = server().requests().size() + 2;
  // Had 5 requests been logged before, both would be 7, and the first handler would hold its
  // answer until the seventh arrives. Checks sent one after the other would leave it waiting for
  // its full 10 seconds. The count is captured by value because the handler runs later, outside
  // this statement.
  server().route("/parlour/", [both](const test::RecordedRequest&) {
    server().wait_for_requests(both, std::chrono::seconds(10));
    return Response::json(offer("3.2.0"));
  });
  EXPECT_EQ(settle(main_view(), "Promise.all([hostBridge.invoke('check_for_update'), hostBridge.invoke('check_for_update')])"),
            R"(["resolved",["3.2.0","3.2.0"]])");
  // Replaces the waiting handler, which would otherwise go on answering requests after this test.
  server().route("/parlour/", Response::empty(204));
}

TEST_F(UpdateFromThePage, InstallRefusalsArriveAsBareStrings) {
  const std::string args = "invalid args `version` for command `install_update`: ";
  struct Case {
    std::string call;
    Response response;
    std::string expected;
  };
  // The first two calls fail on the argument itself. The third is well formed but finds nothing on
  // offer, and the fourth asks for 3.2.1 while 3.2.0 is offered. The fifth repeats the offered
  // text exactly and is still refused: the command expects the form that the check resolves, 3.2.0
  // without the v.
  const Case cases[] = {
      {"hostBridge.invoke('install_update', {})", Response::empty(204),
       rejected_with(args + "command install_update missing required key version")},
      {"hostBridge.invoke('install_update', {version: null})", Response::empty(204),
       rejected_with(args + "invalid type: null, expected a string")},
      {"hostBridge.invoke('install_update', {version: '3.2.0'})", Response::empty(204),
       rejected_with("The update is no longer available.")},
      {"hostBridge.invoke('install_update', {version: '3.2.1'})", Response::json(offer("3.2.0")),
       rejected_with("The available update changed. Restart the app to check again.")},
      {"hostBridge.invoke('install_update', {version: 'v3.2.0'})", Response::json(offer("v3.2.0")),
       rejected_with("The available update changed. Restart the app to check again.")},
  };
  for (const auto& c : cases) {
    server().route("/parlour/", c.response);
    EXPECT_EQ(settle(main_view(), c.call), c.expected) << c.call;
  }
  // The catch turns the rejection into a resolved value. A string has no message property, so that
  // value is undefined and is reported as null; an Error object would have given its text here.
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('install_update', {}).catch(e => e.message)"),
            R"(["resolved",null])")
      << "the rejection is the text itself, with no message property";
  // The refusals come before any download, so the package path named in the offers is never
  // requested.
  EXPECT_TRUE(server().requests_for("/p.zip").empty());
}

// Last: the server stops for good.
TEST_F(UpdateFromThePage, WithTheServerDownTheCheckRejectsWithTheClientsText) {
  server().stop();
  // With no response at all, the text differs from the decoding error of an unreadable answer,
  // though both name the endpoint.
  EXPECT_EQ(settle(main_view(), "hostBridge.invoke('check_for_update')"),
            rejected_with("error sending request for url (" + endpoint() + ")"));
}

}  // namespace
}  // namespace parlour::update::webtest
