// Site table, AppState and its fail-marked locks, the two records' exact
// JSON, and the UTF-8 and output-line helpers they rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/line_writer.hpp"
#include "portal/events.hpp"
#include "portal/records.hpp"
#include "portal/text.hpp"
#include "portal_fixture.hpp"

namespace parlour::portal::testing {
namespace {

// Pins the portal's data layer without building any window: the site table, the state behind its
// locks, the JSON bytes of both records, the event names and the text helpers. The lock tests use
// fail_while_holding to leave a lock marked, after which set_portal_status must answer with an
// error instead of storing. The record and text tables share one rule: broken UTF-8 becomes U+FFFD
// before anything is serialised or written. The output test at the end runs the default sinks and
// captures the real standard streams.
TEST(Sites, TableComesFromTheBuildsTwoHosts) {
  EXPECT_EQ(APPROVED_HOSTS[0], PARLOUR_TEST_SITE0_HOST);
  EXPECT_EQ(APPROVED_HOSTS[1], PARLOUR_TEST_SITE1_HOST);
  EXPECT_NE(APPROVED_HOSTS[0], APPROVED_HOSTS[1]);
  // Entry 0 capitalised, entry 1 as written.
  std::string capitalised = host0();
  // Only the first letter is raised, so a host such as abc.example would be displayed as
  // Abc.example.
  capitalised[0] = upper(capitalised.substr(0, 1))[0];
  EXPECT_EQ(PORTAL_SITES[0].display_name, capitalised);
  EXPECT_EQ(PORTAL_SITES[1].display_name, host1());
  EXPECT_EQ(PORTAL_SITES[0].url, "https://" + host0() + "/");
  EXPECT_EQ(PORTAL_SITES[1].url, "https://" + host1() + "/");
}

TEST(AppState, StartsOnSiteZeroLoading) {
  AppState state;
  // The first star opens the optional that lock() returns, the second reaches the value through
  // the guard; the temporary guard is released at the end of the statement.
  EXPECT_EQ(**state.active_site.lock(), 0u);
  EXPECT_EQ(**state.status.lock(), (PortalStatus{"loading", "Loading " + name0() + "..."}));
}

TEST(AppState, SetPortalStatusStoresAndAnswersACopy) {
  AppState state;
  auto set = set_portal_status(state, PortalPhase::Loaded, "Loaded https://x/");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, (PortalStatus{"loaded", "Loaded https://x/"}));
  // The answer is compared with a fresh read of the state, so storing one thing and returning
  // another would fail.
  EXPECT_EQ(**state.status.lock(), *set);
  set = set_portal_status(state, PortalPhase::Loading, "Refreshing portal...");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->phase, "loading");
}

TEST(FailMarkedLock, AHolderThatFailsMarksTheLockForGood) {
  FailMarkedLock<int> lock(5);
  {
    // The inner block releases this guard before failed() is read, making it an ordinary release
    // to set against the failing one below.
    auto held = lock.lock();
    ASSERT_TRUE(held);
    **held = 6;
  }
  EXPECT_FALSE(lock.failed()) << "a normal release leaves no mark";
  fail_while_holding(lock);
  EXPECT_TRUE(lock.failed());
  // Repeated attempts show that a refused lock() does not clear the mark.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(lock.lock().has_value()) << "attempt " << i;
}

TEST(FailMarkedLock, TakingTheLockDuringUnwindingIsNoFailure) {
  // A guard taken and released inside a destructor that runs while an
  // exception unwinds did not fail itself.
  FailMarkedLock<int> lock(1);
  // The destructor runs while "elsewhere" is unwinding, so one exception is in flight both when
  // the guard is taken and when it is released. Merely asking whether an exception is active would
  // mark the lock wrongly; only one that starts while the guard is held counts.
  struct Cleanup {
    FailMarkedLock<int>& lock;
    ~Cleanup() {
      auto held = lock.lock();
      if (held) **held = 2;
    }
  };
  try {
    Cleanup cleanup{lock};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.failed());
  // The value 2 proves that the destructor really obtained the lock, so the missing mark is not
  // due to a skipped body.
  EXPECT_EQ(**lock.lock(), 2);
}

TEST(AppState, RefusedStatusLockChangesNothing) {
  AppState state;
  fail_while_holding(state.status);
  auto set = set_portal_status(state, PortalPhase::Loaded, "Loaded x");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text, "Portal status is unavailable.");
  EXPECT_EQ(**state.active_site.lock(), 0u) << "the other field has its own lock";
}

struct JsonCase {
  const char* name;
  std::string message;
  std::string json;  // the exact serialised message member
};

TEST(Records, PortalStatusJsonBytes) {
  // Replacement goes by broken sequence, not by character: FF FE gives two marks, the cut-off E2
  // 82 only one, and ED A0 80 three because A0 may not follow ED. Some literals are split before a
  // letter such as b, which the hex escape would otherwise swallow as another digit.
  const std::vector<JsonCase> cases = {
      {"plain", "Loading Site...", R"("Loading Site...")"},
      {"quotes", "say \"hi\"", R"("say \"hi\"")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"controls", "a\nb\tc\x01", R"("a\nb\tc\u0001")"},
      {"line separator", "x\xE2\x80\xA8y", "\"x\xE2\x80\xA8y\""},
      {"non-BMP", "\xF0\x9F\x8E\xA5", "\"\xF0\x9F\x8E\xA5\""},
      {"invalid bytes", "a\xFF\xFE" "b", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""},
      {"truncated", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"script text", "</script><b>", R"("</script><b>")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json json = serialize_portal_status({"loaded", c.message});
    std::string text;
    // The default writer throws on invalid UTF-8, so the cleaning must already have happened in
    // serialize_portal_status.
    ASSERT_NO_THROW(text = json.dump()) << "the shell may write it with the default writer";
    // The phase comes before the message, which is not alphabetical, so the record must keep the
    // order of insertion.
    EXPECT_EQ(text, R"({"phase":"loaded","message":)" + c.json + "}");
    EXPECT_EQ(json_text(json), text);
    const Json back = Json::parse(text);  // valid JSON
    EXPECT_EQ(back["message"].get<std::string>(), to_valid_utf8(c.message));
  }
}

TEST(Records, SwitchResultJsonBytesKeepTheirOrder) {
  const Json json = switch_result_to_json({name1(), name0()});
  EXPECT_EQ(json.dump(), R"({"activeSite":")" + name1() + R"(","nextSite":")" + name0() + R"("})");
  // Both names get the same treatment: the quote is escaped, the stray byte FF becomes U+FFFD, and
  // a single backslash is doubled.
  EXPECT_EQ(switch_result_to_json({"a\"\xFF", "\\"}).dump(), "{\"activeSite\":\"a\\\"\xEF\xBF\xBD\",\"nextSite\":\"\\\\\"}");
}

TEST(Events, Names) {
  EXPECT_EQ(kPortalStatusEvent, "portal-status");
  EXPECT_EQ(kMediaPlaybackStateEvent, "media-playback-state");
  EXPECT_EQ(kFullscreenChangedEvent, "fullscreen-changed");
  EXPECT_EQ(kFullscreenShortcutEvent, "fullscreen-shortcut");
}

TEST(Text, FirstCodePointsCountsScalarValuesNotBytes) {
  EXPECT_EQ(first_code_points("abc", 2), "ab");
  EXPECT_EQ(first_code_points("abc", 5), "abc");
  EXPECT_EQ(first_code_points("", 3), "");
  // Two code points are six bytes here, two for the first and four for the second; the z is
  // dropped.
  EXPECT_EQ(first_code_points("\xC3\xA9\xF0\x9F\x8E\xA5z", 2), "\xC3\xA9\xF0\x9F\x8E\xA5");
  EXPECT_EQ(first_code_points("\xF0\x9F\x8E\xA5", 0), "");
}

TEST(Text, EscapeControlsLeavesOneLine) {
  // The explicit length 7 keeps the embedded zero byte, at which a plain literal would end. Bytes
  // 1F and 7F are escaped while their printable neighbours 20 and 7E stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \xC3\xA9 text", "plain \xC3\xA9 text"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("\x1b[31m\x00\x7f", 7), "\\x1b[31m\\x00\\x7f"},
      {"\x1f\x20\x7e", "\\x1f ~"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      // A page's own backslash doubles, so it never reads as an escape.
      {"\\n", "\\\\n"},
      {"a\\\nb", "a\\\\\\nb"},
      // C1 controls: U+0080, NEL, CSI, U+009F; U+00A0 is text.
      {"\xC2\x80|\xC2\x85|\xC2\x9B" "31m|\xC2\x9F|\xC2\xA0", "\\u0080|\\u0085|\\u009b31m|\\u009f|\xC2\xA0"},
      // Line and paragraph separators; their neighbours U+2027 and U+202A stay.
      {"\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", "\xE2\x80\xA7\\u2028\\u2029\xE2\x80\xAA"},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(escape_controls(raw), escaped) << ::testing::PrintToString(raw);
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  // This is U+10FFFF, the highest code point; the next line tests the one just above it.
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")) << "above U+10FFFF";
  EXPECT_FALSE(is_valid_utf8("\xE0\x80\xAF")) << "overlong";
  EXPECT_FALSE(is_valid_utf8("\xED\xBF\xBF")) << "surrogate";
  EXPECT_FALSE(is_valid_utf8("\x80"));
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x8E"), "\xEF\xBF\xBD") << "one replacement per broken sequence";
  // The letter after the broken sequence survives, so replacement must stop before the first byte
  // that does not fit.
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x8E" "a"), "\xEF\xBF\xBD" "a");
}

TEST(Output, DefaultSinkWritesOneEscapedLinePerCall) {
  // Empty sinks select the default writers, which the test needs in order to see real stream
  // output.
  OutputSinks none;
  OutputSinks previous = replace_output_sinks(std::move(none));
  ::testing::internal::CaptureStdout();
  write_stdout_line("first\nforged");
  write_stdout_line("");
  // Flushed before the capture is read, so that lines still held in a buffer are part of it.
  flush_standard_lines();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStderr();
  write_stderr_line("problem\r");
  flush_standard_lines();
  const std::string err = ::testing::internal::GetCapturedStderr();
  replace_output_sinks(std::move(previous));
  // The embedded line break is written as two characters, and the empty call still produces a line
  // of its own.
  EXPECT_EQ(out, "first\\nforged\n\n");
  EXPECT_EQ(err, "problem\\r\n");
}

}  // namespace
}  // namespace parlour::portal::testing
