// The two caller checks and the approved-host test.
#include <gtest/gtest.h>

#include "portal/caller.hpp"
#include "portal_fixture.hpp"
#include "url/url.hpp"

namespace parlour::portal::testing {
namespace {

TEST(ApprovedHost, OnlyTheTwoHostsByteForByte) {
  EXPECT_TRUE(is_approved_host(host0()));
  EXPECT_TRUE(is_approved_host(host1()));
  // Each entry is a near miss for a looser comparison: a prefix, a suffix, a substring or a host
  // with its port. The one with a NUL appended would pass if the names were compared as C strings,
  // which end at the first NUL.
  const std::vector<std::string> refused = {
      "",
      upper(host0()),  // the parser lowers case; raw capitals are not a host it yields
      "www." + host0(),
      host0() + ".",
      "x" + host0(),
      host0().substr(1),
      host0().substr(0, host0().size() - 1),
      host0() + " ",
      host0() + ":443",
      host0() + "." + host1(),
      std::string(host0()).append(1, '\0'),
      "127.0.0.1",
  };
  // PrintToString escapes the value, so a NUL or a trailing space can be seen in a failure
  // message.
  for (const auto& host : refused) EXPECT_FALSE(is_approved_host(host)) << ::testing::PrintToString(host);
}

using Callers = PortalHost;

// This check is given only the label of the calling view, while the portal check takes the view
// itself because it also needs the page address.
TEST_F(Callers, LocalUiCallerIsTheMainViewOnly) {
  EXPECT_TRUE(ensure_local_ui_caller(main_view->label()).ok());
  auto refused = ensure_local_ui_caller(portal_view->label());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "This command is only available to the local UI WebView.");
}

TEST_F(Callers, PortalCallerJudgesTheCommittedAddress) {
  struct Case {
    std::string address;
    std::string error;  // empty: accepted
  };
  const std::string not_approved = "The portal is not on an approved host.";
  // Only the parsed host decides: another port, a user name, plain HTTP or capitals in the address
  // are accepted as long as the host matches. An empty address has its own message. For an address
  // that doesn't parse, the expected text is taken from url::parse, so the test requires the
  // parser's message to be passed on without fixing its wording.
  const std::vector<Case> cases = {
      {"https://" + host0() + "/", ""},
      {"https://" + host1() + "/watch?v=1#t", ""},
      {"http://" + host0() + "/", ""},  // the filter and the access table refuse plain HTTP
      {"https://" + host0() + ":8443/", ""},
      {"https://user:pw@" + host0() + "/", ""},
      {"HTTPS://" + upper(host0()) + "/", ""},
      {"https://www." + host0() + "/", not_approved},
      {"https://" + host0() + "./", not_approved},
      {"https://" + host0() + "." + host1() + "/", not_approved},
      {"https://127.0.0.1/", not_approved},
      {"https://[::1]/", not_approved},
      {"about:blank", not_approved},
      {"data:text/html,hi", not_approved},
      {"app://localhost/index.html", not_approved},
      {"file:///etc/passwd", not_approved},
      // a host IDNA cannot map (a joiner out of context) is no host at all
      {"https://" + host0().substr(0, 1) + "\xE2\x80\x8D" + host0().substr(1) + "/",
       "invalid international domain name"},
      {"", "the web view has not committed a page yet"},
      {"no scheme", url::parse("no scheme").ok() ? "" : url::parse("no scheme").error().text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The views are shared by all the cases, and each case overwrites the address before the check
    // reads it.
    portal_view->committed_url = c.address;
    auto checked = ensure_portal_caller(*portal_view);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().text;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text, c.error);
    }
  }
}

TEST_F(Callers, PortalCallerFromMainDoesNotAskForTheAddress) {
  // Makes every read of an address fail. The main view is still refused for its label, so the
  // label must be judged before the address is read. The portal view then gets the read error
  // itself, which shows that the failure was really in force.
  app.failures["url"] = "the address cannot be read";
  auto refused = ensure_portal_caller(*main_view);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "This command is only available to the portal WebView.");
  auto unreadable = ensure_portal_caller(*portal_view);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text, "the address cannot be read");
}

}  // namespace
}  // namespace parlour::portal::testing
