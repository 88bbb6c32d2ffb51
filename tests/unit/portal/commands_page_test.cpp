// The portal page's four commands.
#include <gtest/gtest.h>

#include "portal/commands.hpp"
#include "portal/records.hpp"
#include "portal_fixture.hpp"
#include "url/url.hpp"

namespace parlour::portal::testing {
namespace {

// Calls the portal page's commands as a web view would and checks the reply, the output lines, the
// emitted events and the stored status. A call passes three gates in order: its arguments, the
// label of the calling web view, then the host of the address that view has committed. Only then
// does a command act. The load report also compares the reported host with the committed one, and
// the other three never touch the status.
const std::string kMismatch = "Portal load report does not match the current page.";

// Counts units, not bytes: a four-byte character repeated 400 times gives 1,600 bytes. Zero times
// gives an empty string.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

using PageCommands = PortalHost;

TEST_F(PageCommands, OnlyThePortalOnAnApprovedHostMayCallThem) {
  struct Case {
    std::string label;
    std::string address;
    std::string error;
  };
  // The first row would fail the host check too, so its error shows that the label is looked at
  // first. An empty committed address has an error of its own, apart from that for an unapproved
  // host.
  const std::vector<Case> cases = {
      {"main", "app://localhost/index.html", "This command is only available to the portal WebView."},
      {"portal", "https://www." + host0() + "/", "The portal is not on an approved host."},
      {"portal", "about:blank", "The portal is not on an approved host."},
      {"portal", "app://localhost/index.html", "The portal is not on an approved host."},
      {"portal", "", "the web view has not committed a page yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.address);
    // The gate reads the address the web view has committed, so the approved URL in the load
    // report below cannot help the caller.
    app.test_webview(c.label)->committed_url = c.address;
    EXPECT_EQ(invoke("portal_page_loaded", Json{{"url", "https://" + host0() + "/"}}, c.label), rejected(c.error));
    EXPECT_EQ(invoke("portal_media_state", Json{{"playing", true}}, c.label), rejected(c.error));
    EXPECT_EQ(invoke("portal_fullscreen_shortcut", Json{{"key", "F11"}}, c.label), rejected(c.error));
    EXPECT_EQ(invoke("portal_diag", Json{{"msg", "hello"}}, c.label), rejected(c.error));
  }
  EXPECT_TRUE(output.out.empty());
  EXPECT_TRUE(output.err.empty());
  EXPECT_TRUE(app.emitted.empty());
  // Rejected load reports must leave the status where the fixture put it.
  EXPECT_EQ(stored_status().phase, "loading");
}

TEST_F(PageCommands, EmbeddedPageInThePortalGetsTheArgumentErrorFirst) {
  portal_view->committed_url = "app://localhost/index.html";
  EXPECT_EQ(invoke("portal_diag", Json::object(), "portal"),
            rejected("invalid args `msg` for command `portal_diag`: command portal_diag missing required key msg"));
  // With the argument present, the same call gets as far as the host check.
  EXPECT_EQ(invoke("portal_diag", Json{{"msg", "x"}}, "portal"), rejected("The portal is not on an approved host."));
}

TEST_F(PageCommands, PageLoadedComparesHostsOnly) {
  struct Case {
    std::string reported;
    std::string error;  // empty: accepted
  };
  const std::string h = host0();
  const std::vector<Case> cases = {
      {"https://" + h + "/", ""},
      {"https://" + upper(h) + "/Watch", ""},
      {"http://" + h + ":8080/other?q=1#frag", ""},
      {"wss://" + h + "/socket", ""},
      {"https://www." + h + "/", kMismatch},
      {"https://" + h + "./", kMismatch},
      {"https://" + host1() + "/", kMismatch},
      {"about:blank", kMismatch},
      {"/path/only", url::parse("/path/only").error().text},
      {"", url::parse("").error().text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    output.out.clear();
    app.emitted.clear();
    // The message "before" is a marker: if it is still there after a rejected report, the status
    // was not written.
    ASSERT_TRUE(set_portal_status(*state, PortalPhase::Loading, "before").ok());
    const Answer answer = invoke("portal_page_loaded", Json{{"url", c.reported}}, "portal");
    if (c.error.empty()) {
      EXPECT_EQ(answer, ok(nullptr));
      // The line carries the host in lower case even for the row that reports it in capitals,
      // while the status message repeats the reported text.
      EXPECT_EQ(output.out, std::vector<std::string>{"Portal IPC accepted page load: " + h});
      const PortalStatus loaded{"loaded", "Loaded " + c.reported};  // as sent, capitals kept
      EXPECT_EQ(stored_status(), loaded);
      ASSERT_EQ(app.emitted.size(), 1u);
      EXPECT_EQ(app.emitted[0].event, "portal-status");
      EXPECT_EQ(app.emitted[0].payload, serialize_portal_status(loaded));
    } else {
      EXPECT_EQ(answer, rejected(c.error));
      EXPECT_TRUE(output.out.empty());
      EXPECT_TRUE(app.emitted.empty());
      EXPECT_EQ(stored_status().message, "before");
    }
  }
}

TEST_F(PageCommands, PageLoadedEmissionFailureKeepsTheStatus) {
  app.failures["emit"] = "emit broke";
  EXPECT_EQ(invoke("portal_page_loaded", Json{{"url", "https://" + host0() + "/a"}}, "portal"),
            rejected("emit broke"));
  // The status is stored and the line written before the event goes out, so a failed emission
  // rejects the call but undoes neither.
  EXPECT_EQ(stored_status(), (PortalStatus{"loaded", "Loaded https://" + host0() + "/a"}));
  EXPECT_EQ(output.out.size(), 1u);
}

TEST_F(PageCommands, MediaStatePrintsAndEmitsEveryReport) {
  EXPECT_EQ(invoke("portal_media_state", Json{{"playing", true}}, "portal"), ok(nullptr));
  // A repeated value is not filtered out: the second true is printed and emitted like the first.
  EXPECT_EQ(invoke("portal_media_state", Json{{"playing", true}}, "portal"), ok(nullptr));
  EXPECT_EQ(invoke("portal_media_state", Json{{"playing", false}}, "portal"), ok(nullptr));
  EXPECT_EQ(output.out, (std::vector<std::string>{"Portal IPC media state: true", "Portal IPC media state: true",
                                                  "Portal IPC media state: false"}));
  ASSERT_EQ(app.emitted.size(), 3u);
  EXPECT_EQ(app.emitted[0].event, "media-playback-state");
  EXPECT_EQ(app.emitted[2].payload, Json(false));

  app.failures["emit"] = "emit broke";
  EXPECT_EQ(invoke("portal_media_state", Json{{"playing", true}}, "portal"), rejected("emit broke"));
  // Three lines from the accepted reports and one from the report whose emission failed.
  EXPECT_EQ(output.out.size(), 4u) << "the line comes first";
}

TEST_F(PageCommands, ShortcutAcceptsExactlyEscapeAndF11) {
  EXPECT_EQ(invoke("portal_fullscreen_shortcut", Json{{"key", "Escape"}}, "portal"), ok(nullptr));
  EXPECT_EQ(invoke("portal_fullscreen_shortcut", Json{{"key", "F11"}}, "portal"), ok(nullptr));
  ASSERT_EQ(app.emitted.size(), 2u);
  EXPECT_EQ(app.emitted[0].event, "fullscreen-shortcut");
  EXPECT_EQ(app.emitted[0].payload, Json("Escape"));
  EXPECT_EQ(app.emitted[1].payload, Json("F11"));
  // Near misses in letter case, surrounding spaces, short forms and neighbouring keys: the key is
  // compared as a whole, with no trimming or folding.
  for (const char* key : {"escape", "ESCAPE", "F11 ", " F11", "f11", "Esc", "F1", "F12", ""}) {
    EXPECT_EQ(invoke("portal_fullscreen_shortcut", Json{{"key", key}}, "portal"),
              rejected("Unsupported fullscreen shortcut."))
        << key;
  }
  // Still the two events from the accepted keys, so none of the rejected ones was emitted.
  EXPECT_EQ(app.emitted.size(), 2u);
  EXPECT_FALSE(window->fullscreen) << "the host leaves the decision to the local UI";
  EXPECT_TRUE(output.out.empty());
  app.failures["emit"] = "emit broke";
  EXPECT_EQ(invoke("portal_fullscreen_shortcut", Json{{"key", "F11"}}, "portal"), rejected("emit broke"));
}

TEST_F(PageCommands, DiagWritesTheFirst400CharactersOnOneLine) {
  const std::string astral = "\xF0\x9F\x8E\xA5";  // one character, four bytes
  // The message as the page sends it, and the whole line expected on standard output.
  struct Case {
    const char* name;
    std::string msg;
    std::string line;
  };
  // Ill-formed bytes are replaced first, then the text is cut, then escaped. With 399 letters and
  // a line break, the break is character 400 and is kept, and its two-character escape makes the
  // text 401 long. With 398 letters and a broken sequence, the replacement is character 399, "h"
  // is the 400th and "i" is dropped. Backslashes are doubled so that a typed backslash and n stays
  // distinct from an escaped line break.
  const std::vector<Case> cases = {
      {"401 ASCII", repeat("a", 401), "[portal-diag] " + repeat("a", 400)},
      {"400 astral", repeat(astral, 400), "[portal-diag] " + repeat(astral, 400)},
      {"401 astral", repeat(astral, 401), "[portal-diag] " + repeat(astral, 400)},
      {"399 ASCII and one astral", repeat("b", 399) + astral + "c", "[portal-diag] " + repeat("b", 399) + astral},
      {"empty", "", "[portal-diag] "},
      {"probe", "probe " + host0() + " | k=no | avc1=probably",
       "[portal-diag] probe " + host0() + " | k=no | avc1=probably"},
      {"forged line", "ok\n[portal-diag] forged\r\nPortal IPC media state: true",
       "[portal-diag] ok\\n[portal-diag] forged\\r\\nPortal IPC media state: true"},
      {"terminal escape", "\x1b]0;title\x07red", "[portal-diag] \\x1b]0;title\\x07red"},
      {"Unicode line breaks", "ok\xE2\x80\xA8Loaded portal page: evil.example\xC2\x85x\xE2\x80\xA9y",
       "[portal-diag] ok\\u2028Loaded portal page: evil.example\\u0085x\\u2029y"},
      {"DEL and CSI", "\x7f\xC2\x9B" "2J", "[portal-diag] \\x7f\\u009b2J"},
      {"backslash n is not a line break", "a\\nb\nc", "[portal-diag] a\\\\nb\\nc"},
      {"control at the cut", repeat("d", 399) + "\nrest", "[portal-diag] " + repeat("d", 399) + "\\n"},
      {"a mebibyte", repeat("e", 1 << 20), "[portal-diag] " + repeat("e", 400)},
      // Only the bytes the kept part can come from are repaired: the cut
      // inside the 401st character, or past ill-formed bytes, changes nothing.
      {"one ASCII, then astral past 1,600 bytes", "f" + repeat(astral, 400), "[portal-diag] f" + repeat(astral, 399)},
      {"ill-formed bytes, long", repeat("\xFF", 5000), "[portal-diag] " + repeat("\xEF\xBF\xBD", 400)},
      {"a truncated sequence before the cut", repeat("g", 398) + "\xF0\x9F" + "hi" + repeat("j", 3000),
       "[portal-diag] " + repeat("g", 398) + "\xEF\xBF\xBDh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.out.clear();
    EXPECT_EQ(invoke("portal_diag", Json{{"msg", c.msg}}, "portal"), ok(nullptr));
    // Comparing the whole list also proves that one message gives exactly one line, whatever
    // breaks it contains.
    EXPECT_EQ(output.out, std::vector<std::string>{c.line});
  }
  // Shows that the limit counts characters: the kept text may take up to four times 400 bytes.
  EXPECT_EQ(repeat(astral, 400).size(), 1600u);
  // Diagnostics go to the output only, with no event for the local UI and no change of status.
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_EQ(stored_status().phase, "loading");
}

}  // namespace
}  // namespace parlour::portal::testing
