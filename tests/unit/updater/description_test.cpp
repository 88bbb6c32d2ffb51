/*
 * Covers the path from a server's JSON answer to an update the application can install. The first
 * half feeds documents to the description reader and pins its exact error texts and the two
 * accepted shapes: one package at the top level, or a map of packages by platform. The second half
 * passes a description that was read, together with a checker holding the running version and
 * target, to the step that decides whether the version is wanted and then picks a package. That
 * order matters: an unwanted version ends the check before any platform key is looked up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/checker.hpp"
#include "updater/description.hpp"
#include "updater/json_document.hpp"
#include "updater/target.hpp"

namespace parlour::updater {
namespace {

using nlohmann::json;

constexpr const char* kUrlA = "https://pkg.example/a.exe";

// A text that does not parse is recorded as a failure and becomes null, so the calling test goes
// on. An ASSERT cannot be used here, as it returns no value.
json doc(std::string_view text) {
  auto parsed = parse_json_document(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : json();
}

// A document that is accepted yields a marker equal to no expected message, so the comparison in
// the caller fails and shows what happened. The error's kind is checked here for every refused
// document.
std::string read_error(std::string_view text) {
  auto read = read_update_description(doc(text));
  if (read.ok()) return "<read>";
  EXPECT_EQ(read.error().kind(), UpdaterError::Kind::JsonFailure);
  return read.error().message();
}

// The rows also pin which error wins when a document has several. Present keys are read first, in
// byte order, with their types, versions and addresses checked; then a missing version is
// reported; then the date text is parsed; last comes the check that the single-package form has
// its url and signature. Reordering these stages changes the messages.
TEST(UpdateDescription, RefusedDocuments) {
  struct Case {
    std::string document;
    std::string message;
  };
  // `name` and `version` fill the same field, so having both is a duplicate even when they agree.
  // Names are case-sensitive and unknown ones are ignored: `Version` and `name2` leave the version
  // missing. Null counts as absent for the top-level url and platforms, but is a type error for
  // the version and inside a platform entry.
  const std::vector<Case> cases = {
      {R"({})", "missing field `version`"},
      {R"({"Version":"3.2.0","name2":"3.2.0","url":"https://a/","signature":"s"})", "missing field `version`"},
      {R"({"name":"3.2.0","version":"3.2.0","url":"https://a/","signature":"s"})", "duplicate field `version`"},
      // The key first in byte order decides: `name` is read before `version`.
      {R"({"name":"x","version":"3.2.0"})", "unexpected character 'x' while parsing major version number"},
      {R"({"version":"V3.2.0","url":"https://a/","signature":"s"})",
       "unexpected character 'V' while parsing major version number"},
      {R"({"version":" 3.2.0"})", "unexpected character ' ' while parsing major version number"},
      {R"({"version":"3.2"})", "unexpected end of input while parsing minor version number"},
      {R"({"version":"03.2.0"})", "invalid leading zero in major version number"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":3})", "invalid type: integer `3`, expected a string"},
      {R"({"version":-3})", "invalid type: integer `-3`, expected a string"},
      {R"({"version":3.5})", "invalid type: floating point `3.5`, expected a string"},
      {R"({"version":3.0})", "invalid type: floating point `3.0`, expected a string"},
      {R"({"version":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"version":[]})", "invalid type: sequence, expected a string"},
      {R"({"version":{}})", "invalid type: map, expected a string"},
      {R"({"version":"3.2.0","notes":5})", "invalid type: integer `5`, expected a string"},
      {R"({"version":"3.2.0","signature":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"version":"3.2.0","pub_date":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"3.2.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"3.2.0","platforms":"x"})", "invalid type: string \"x\", expected a map"},
      {R"({"version":"3.2.0","url":"rel/a.exe"})", "relative URL without a base: \"rel/a.exe\""},
      {R"({"version":"3.2.0","url":"https://a b/"})", "invalid domain character: \"https://a b/\""},
      {R"({"version":"3.2.0","url":"https://a:99999/"})", "invalid port number: \"https://a:99999/\""},
      {R"({"version":"3.2.0","url":{}})", "invalid type: map, expected a string representing an URL"},
      // Single-package form.
      {R"({"version":"3.2.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"3.2.0","url":"https://a/"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"3.2.0","url":null,"signature":"s","platforms":null})",
       "the `url` field was not set on the updater response"},
      // Platforms form: every entry must be complete, other targets included.
      {R"({"version":"3.2.0","platforms":{"windows-x86_64":{"url":"https://a/","signature":"s"},
           "linux-x86_64":{"url":"https://a/"}}})",
       "missing field `signature`"},
      {R"({"version":"3.2.0","platforms":{"x":{}}})", "missing field `url`"},
      {R"({"version":"3.2.0","platforms":{"x":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"3.2.0","platforms":{"x":{"url":null,"signature":"s"}}})",
       "invalid type: null, expected a string representing an URL"},
      {R"({"version":"3.2.0","platforms":{"x":{"url":"https://a/","signature":null}}})",
       "invalid type: null, expected a string"},
      // Within an entry `signature` is read before `url`.
      {R"({"version":"3.2.0","platforms":{"x":{"url":"nope","signature":1}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":"3.2.0","platforms":{"x":{"url":"nope","signature":"s"}}})",
       "relative URL without a base: \"nope\""},
      {R"({"version":"3.2.0","platforms":{"x":5}})",
       "invalid type: integer `5`, expected a platform entry with `url` and `signature`"},
      // A top-level url is still read in the platforms form.
      {R"({"version":"3.2.0","platforms":{"windows-x86_64":{"url":"https://a/","signature":"s"}},"url":5})",
       "invalid type: integer `5`, expected a string representing an URL"},
      // Dates.
      {R"({"version":"3.2.0","pub_date":"2024-05-01","url":"https://a/","signature":"s"})",
       "invalid value for `pub_date`: the 'separator' component could not be parsed"},
      {R"({"version":"3.2.0","pub_date":"2024-02-30T00:00:00Z","url":"https://a/","signature":"s"})",
       "invalid value for `pub_date`: day was not in range"},
      // A missing version is reported only after every present key was read.
      {R"({"notes":7})", "invalid type: integer `7`, expected a string"},
      {R"({"pub_date":"junk"})", "missing field `version`"},
      // The date is read before the form is checked.
      {R"({"version":"3.2.0","pub_date":"junk"})",
       "invalid value for `pub_date`: the 'year' component could not be parsed"},
      // Strings in messages keep control characters escaped.
      {"{\"version\":\"3.2.0\",\"platforms\":\"a\\nb\\\"c\"}", "invalid type: string \"a\\nb\\\"c\", expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(read_error(c.document), c.message);
  }
}

TEST(UpdateDescription, NotAnObject) {
  for (const char* text : {"null", "[]", "\"3.2.0\"", "5"}) {
    auto read = read_update_description(doc(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().kind(), UpdaterError::Kind::JsonFailure);
    // Only the start of the message is compared, as the rest differs with the type that was found.
    EXPECT_EQ(read.error().message().rfind("invalid type: ", 0), 0u) << read.error().message();
  }
}

// The form depends on whether `platforms` is present and not null; even an empty map selects the
// platforms form. Leading lowercase v's are dropped from the version, two of them in the second
// document, while the pre-release and build parts stay.
TEST(UpdateDescription, ReadsBothForms) {
  auto single = read_update_description(doc(R"({"version":"v3.2.0","notes":"n","pub_date":null,
      "url":"https://pkg.example/a.exe","signature":"sig","extra":[1,2,{"x":null}]})"));
  ASSERT_TRUE(single.ok()) << single.error().message();
  EXPECT_EQ(to_string(single->version), "3.2.0");
  EXPECT_EQ(single->notes, "n");
  EXPECT_FALSE(single->pub_date.has_value());
  // std::get throws if the reader chose the other form, which fails the test.
  const auto& pair = std::get<PlatformEntry>(single->packages);
  EXPECT_EQ(pair.url.href(), kUrlA);
  EXPECT_EQ(pair.signature, "sig");

  auto by_name = read_update_description(doc(R"({"name":"vv1.0.0-beta.1+win","notes":null,
      "pub_date":"2024-05-01 12:00:00+02:00","platforms":{},"url":"https://a/","signature":"s"})"));
  ASSERT_TRUE(by_name.ok()) << by_name.error().message();
  EXPECT_EQ(to_string(by_name->version), "1.0.0-beta.1+win");
  EXPECT_FALSE(by_name->notes.has_value());
  ASSERT_TRUE(by_name->pub_date.has_value());
  // The offset +02:00 is kept as 2 * 60 = 120 minutes.
  EXPECT_EQ(by_name->pub_date->offset_minutes, 120);
  // The platforms form drops the top-level pair.
  EXPECT_TRUE(std::get<PlatformMap>(by_name->packages).empty());
}

// ---- build_available_update ----

UpdateChecker checker(std::string_view running = "3.1.4") {
  // A checker with no custom target and no comparator, so the default rules apply: the target is
  // "windows" and only a newer version is offered. The running version must be valid, because the
  // parse result is dereferenced unchecked. Tests change single fields on the copy they receive.
  UpdateChecker c;
  c.current_version = *parse_semver(running);
  c.arch = std::string(kTargetArch);
  c.app_name = "Vesk's Parlour";
  c.installer_args = {"/S"};
  c.relaunch_args = {"/opt/parlour/vesks-parlour", "--x"};
  c.extract_path = "/opt/parlour";
  return c;
}

// Three outcomes: an update is set when one is offered, an error when building it failed, and
// neither when the offered version is not wanted. A description that cannot be read also leaves
// both empty, but has then already been recorded as a failure.
struct Built {
  std::optional<AvailableUpdate> update;
  std::optional<std::string> error;
};

// Takes the same steps as a check after its download: parse, read the description, then build. The
// raw JSON is kept beside the description because the finished record carries the document as
// well. Documents given here must be readable; refused ones belong to the reader's tests.
Built build(const UpdateChecker& c, std::string_view document) {
  json raw = doc(document);
  auto description = read_update_description(raw);
  EXPECT_TRUE(description.ok()) << description.error().message();
  if (!description.ok()) return {};
  auto result = build_available_update(c, std::move(description).value(), raw, target_value(c));
  if (!result.ok()) return {std::nullopt, result.error().message()};
  return {std::move(result).value(), std::nullopt};
}

// Lists the keys in the order they are tried, the one with the package kind first. The text holds
// for a checker with the default target on x86_64.
const std::string kMissing =
    "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
    "`platforms` object";

// Without a package kind only the short key is left. The marker is a string that carries the kind
// and can be read back: known kinds of different lengths survive the round trip, while an unknown
// kind or a text that is no marker reads as nothing.
TEST(AvailableUpdate, TargetKeys) {
  EXPECT_EQ(package_kind(), std::optional<std::string_view>("nsis"));
  EXPECT_EQ(target_keys("windows", "x86_64", "nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(target_keys("windows", "x86_64", std::nullopt), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(package_kind_from_marker(package_kind_marker("appimage")), std::optional<std::string_view>("appimage"));
  EXPECT_EQ(package_kind_from_marker(package_kind_marker("msi")), std::optional<std::string_view>("msi"));
  EXPECT_EQ(package_kind_marker("nsis").size(), 27u);
  EXPECT_FALSE(package_kind_from_marker(package_kind_marker("exe")).has_value());
  EXPECT_FALSE(package_kind_from_marker("short").has_value());
  EXPECT_EQ(bundle_type_value(), "nsis");
}

// The key with the package kind beats the short one, whatever their order in the document: in the
// "both keys" row the short key leads to b.exe and the full key to a.exe, and a.exe is chosen. A
// package of another kind is not a substitute, and keys match by exact case.
TEST(AvailableUpdate, ChoosesThePackage) {
  struct Case {
    std::string name;
    std::string platforms;
    std::string expected;  // chosen url, or the error text
  };
  const std::string entry_a = R"({"url":"https://pkg.example/a.exe","signature":"A"})";
  const std::string entry_b = R"({"url":"https://pkg.example/b.exe","signature":"B"})";
  const std::vector<Case> cases = {
      {"short key only", R"({"windows-x86_64":)" + entry_a + "}", "https://pkg.example/a.exe"},
      {"both keys", R"({"windows-x86_64":)" + entry_b + R"(,"windows-x86_64-nsis":)" + entry_a + "}",
       "https://pkg.example/a.exe"},
      {"full key only", R"({"windows-x86_64-nsis":)" + entry_a + "}", "https://pkg.example/a.exe"},
      {"msi key", R"({"windows-x86_64-msi":)" + entry_a + "}", kMissing},
      {"capital W", R"({"Windows-x86_64":)" + entry_a + "}", kMissing},
      {"empty", "{}", kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build(checker(), R"({"version":"3.2.0","platforms":)" + c.platforms + "}");
    // The expected text serves both outcomes. A row that wrongly yields an error fails here, since
    // an address never equals the message, and one that yields nothing at all stops at the ASSERT
    // below.
    if (built.error) {
      EXPECT_EQ(*built.error, c.expected);
    } else {
      ASSERT_TRUE(built.update.has_value());
      EXPECT_EQ(built.update->download_url.href(), c.expected);
    }
  }
}

// Once the platforms form is chosen, a usable top-level package does not rescue a map that lacks
// this target.
TEST(AvailableUpdate, TopLevelPairIgnoredInPlatformsForm) {
  auto built = build(checker(), R"({"version":"3.2.0","url":"https://pkg.example/a.exe","signature":"s",
                                    "platforms":{"linux-x86_64":{"url":"https://a/","signature":"s"}}})");
  ASSERT_TRUE(built.error.has_value());
  EXPECT_EQ(*built.error, kMissing);
}

// The empty map makes the order visible: a key lookup would fail with the missing-platform error,
// so having neither error nor update shows that the version was compared first. Equal is not
// newer, and 3.1.4-rc.1 ranks below 3.1.4.
TEST(AvailableUpdate, NotNewerYieldsNothingWithoutLookingAtKeys) {
  for (const char* version : {"3.1.4", "3.1.4-rc.1", "2.0.0", "3.1.3"}) {
    SCOPED_TRACE(version);
    auto built = build(checker(), std::string(R"({"version":")") + version + R"(","platforms":{}})");
    EXPECT_FALSE(built.error.has_value());
    EXPECT_FALSE(built.update.has_value());
  }
}

TEST(AvailableUpdate, RecordCarriesDescriptionAndChecker) {
  const std::string document = R"({"version":"v3.2.0+7","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z",
      "url":"https://pkg.example/a.exe","signature":"SIG","other":1})";
  // Headers and timeout are set to values the helper does not use, so the expectations below can
  // tell a copied field from a default one.
  UpdateChecker c = checker();
  c.headers = {{"X-Test", "1"}};
  c.timeout = std::chrono::milliseconds(5);
  auto built = build(c, document);
  ASSERT_TRUE(built.update.has_value()) << built.error.value_or("");
  const AvailableUpdate& u = *built.update;
  // The version is written out again from its parsed form: the leading v is gone, the build part
  // +7 stays.
  EXPECT_EQ(u.version, "3.2.0+7");
  EXPECT_EQ(u.current_version, "3.1.4");
  EXPECT_EQ(u.notes, "Fixes");
  ASSERT_TRUE(u.pub_date.has_value());
  EXPECT_EQ(u.pub_date->year, 2024);
  EXPECT_EQ(u.download_url.href(), kUrlA);
  EXPECT_EQ(u.signature, "SIG");
  // The whole document is kept as it came, with the v in the version and the unknown key `other`.
  EXPECT_EQ(u.raw_json, doc(document));
  // The bare target, not the key with architecture and package kind that is used for lookups.
  EXPECT_EQ(u.target, "windows");
  EXPECT_EQ(u.headers, c.headers);
  // The checker's 5 ms timeout is not carried over to the update, though its headers are.
  EXPECT_FALSE(u.timeout.has_value());
  EXPECT_EQ(u.app_name, "Vesk's Parlour");
  EXPECT_EQ(u.extract_path, "/opt/parlour");
  EXPECT_EQ(u.installer_args, c.installer_args);
  EXPECT_EQ(u.relaunch_args, c.relaunch_args);
  // Nothing in this test sets it, so an update relaunches the application by default.
  EXPECT_TRUE(u.relaunch);
}

// A custom target is looked up as written, with no architecture or package kind added and no
// fallback. So "beta" finds its own entry, but an entry for windows-x86_64 does not help, and the
// error names the single key instead of a list.
TEST(AvailableUpdate, CustomTargetUsesExactlyThatKey) {
  UpdateChecker c = checker();
  c.target = "beta";
  const std::string entry = R"({"url":"https://pkg.example/a.exe","signature":"A"})";
  auto hit = build(c, R"({"version":"3.2.0","platforms":{"beta":)" + entry + "}}");
  ASSERT_TRUE(hit.update.has_value());
  EXPECT_EQ(hit.update->target, "beta");
  auto miss = build(c, R"({"version":"3.2.0","platforms":{"windows-x86_64":)" + entry + "}}");
  // The error is an optional, and an empty one never equals a text, so a lookup that wrongly
  // succeeds fails here too.
  EXPECT_EQ(miss.error, "the platform `beta` was not found in the response `platforms` object");
  // The single-package form serves any key.
  auto single = build(c, R"({"version":"3.2.0","url":"https://pkg.example/a.exe","signature":"A"})");
  EXPECT_TRUE(single.update.has_value());
}

// A comparator replaces the newer-than rule instead of adding to it. With this one, whatever
// differs from the running 3.1.4 is offered: the older 3.1.3, a pre-release, and even a version
// that differs only in its build part. Only the identical version is turned down.
TEST(AvailableUpdate, ComparatorDecidesWhenSet) {
  UpdateChecker c = checker();
  c.version_comparator = VersionComparator(differs_rule);
  // Begins with the quote that closes the version string, so each document is the opening, a
  // version and this tail.
  const std::string tail = R"(","url":"https://pkg.example/a.exe","signature":"A"})";
  for (const char* offered : {"3.1.3", "3.1.5", "3.1.4-rc.1", "3.1.4+build.2"}) {
    EXPECT_TRUE(build(c, std::string(R"({"version":")") + offered + tail).update.has_value()) << offered;
  }
  EXPECT_FALSE(build(c, std::string(R"({"version":"3.1.4)") + tail).update.has_value());
}

}  // namespace
}  // namespace parlour::updater
