/*
 * Checks how version texts are read, printed, ordered and tested for difference. parse_semver
 * reads the strict form, parse_release_version also drops leading v letters, and to_string gives
 * the canonical text back. compare_versions puts versions in a total order that includes the build
 * part, is_newer follows that order for a release against the running version, and versions_differ
 * asks only whether two versions are not identical. Order tests build their inputs with the helper
 * v, so they rely on the strict reader working.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/version.hpp"

namespace parlour::updater {
namespace {

// A bad literal is reported with its error text, and an empty Version is returned so that the
// calling test can go on.
Version v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().text);
  return parsed.ok() ? *parsed : Version{};
}

struct ParseCase {
  std::string input;
  std::string expected;  // canonical text, or the error text
  bool ok;
};

TEST(ReleaseVersion, ReadsAndRefuses) {
  // The number 18446744073709551615 is 2^64 - 1, the largest that fits in 64 bits; one more must
  // be refused and not wrap to 0. A lone "v" is empty once the letter is dropped, hence the same
  // error as for "". In "3.2" the missing dot is blamed on the minor number, while "3.2." has its
  // dot and blames the patch number. The byte ff is not UTF-8, so the message shows an escaped
  // replacement character, while a valid two-byte letter is shown whole.
  const std::vector<ParseCase> cases = {
      {"3.1.4", "3.1.4", true},
      {"v3.2.0", "3.2.0", true},
      {"vv1.0.0-beta.1+win", "1.0.0-beta.1+win", true},
      {"0.0.0", "0.0.0", true},
      {"1.2.3-0.alpha-x.7+001.exp-sha.5114f85", "1.2.3-0.alpha-x.7+001.exp-sha.5114f85", true},
      {"18446744073709551615.0.0", "18446744073709551615.0.0", true},
      {"1.0.0-00a", "1.0.0-00a", true},  // alphanumeric: leading zeros allowed
      {"1.0.0+01", "1.0.0+01", true},    // build metadata may have leading zeros
      {"1.0.0-x+y", "1.0.0-x+y", true},
      {"", "empty string, expected a semver version", false},
      {"v", "empty string, expected a semver version", false},
      {"V3.2.0", "unexpected character 'V' while parsing major version number", false},
      {" 3.2.0", "unexpected character ' ' while parsing major version number", false},
      {"3.2.0 ", "unexpected character ' ' after patch version number", false},
      {"3.2", "unexpected end of input while parsing minor version number", false},
      {"3.", "unexpected end of input while parsing minor version number", false},
      {"3.2.", "unexpected end of input while parsing patch version number", false},
      {"03.2.0", "invalid leading zero in major version number", false},
      {"3.02.0", "invalid leading zero in minor version number", false},
      {"3.2.00", "invalid leading zero in patch version number", false},
      {"1.0.0-01", "invalid leading zero in pre-release identifier", false},
      {"18446744073709551616.0.0", "value of major version number exceeds the largest unsigned 64-bit number",
       false},
      {"1.99999999999999999999.0", "value of minor version number exceeds the largest unsigned 64-bit number",
       false},
      {"1.0.0-", "empty identifier segment in pre-release identifier", false},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier", false},
      {"1.0.0-a.", "empty identifier segment in pre-release identifier", false},
      {"1.0.0+", "empty identifier segment in build metadata", false},
      {"1.0.0-+b", "empty identifier segment in pre-release identifier", false},
      {"1.0.0-a b", "unexpected character in pre-release identifier", false},
      {"1.0.0+a+b", "unexpected character in build metadata", false},
      {"1.0.0-\xc3\xa9", "unexpected character in pre-release identifier", false},
      {"1x.0.0", "unexpected character 'x' after major version number", false},
      {"1.2x", "unexpected character 'x' after minor version number", false},
      {"1..0", "unexpected character '.' while parsing minor version number", false},
      {"1.0.0.0", "unexpected character '.' after patch version number", false},
      {"\xc3\xa9.0.0", "unexpected character '\xc3\xa9' while parsing major version number", false},
      {"\xff.0.0", "unexpected character '\\u{fffd}' while parsing major version number", false},
      {"\n1.0.0", "unexpected character '\\n' while parsing major version number", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_release_version(c.input);
    // A wrong outcome ends the whole test here, whereas a wrong text below lets the remaining rows
    // run.
    ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? to_string(*parsed) : parsed.error().text);
    EXPECT_EQ(parsed.ok() ? to_string(*parsed) : parsed.error().text, c.expected);
  }
}

TEST(ReleaseVersion, LeadingVOnlyForReleases) {
  // The strict reader refuses the prefix that parse_release_version strips, however often the
  // letter is repeated.
  EXPECT_FALSE(parse_semver("v1.0.0").ok());
  auto parsed = parse_release_version("vvv1.2.3");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->minor, 2u);
  EXPECT_EQ(parsed->patch, 3u);
}

TEST(ReleaseOrder, PreReleaseChainAscends) {
  // Strictly rising, with no two entries equal. Semantic Versioning leaves build metadata out of
  // precedence, but here it breaks ties: 1.0.0 is below 1.0.0+0, and +1 is below +01, which is
  // below +2, since value counts first and the number of digits second.
  const std::vector<std::string> chain = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+01", "1.0.0+2",
      "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.1-0", "1.0.1", "1.1.0", "2.0.0",
      "18446744073709551615.0.0"};
  // Compares all 20 entries with each other in both directions, so a rule that holds only between
  // neighbours or only one way round is caught.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      SCOPED_TRACE(chain[i] + " vs " + chain[j]);
      const auto order = compare_versions(v(chain[i]), v(chain[j]));
      EXPECT_EQ(order < 0, i < j);
      EXPECT_EQ(order == 0, i == j);
      EXPECT_EQ(order > 0, i > j);
    }
  }
}

TEST(ReleaseOrder, NumericIdentifiersCompareByValueWithoutOverflow) {
  // Identifiers far beyond 64 bits still order by value.
  EXPECT_TRUE(compare_versions(v("1.0.0-99999999999999999999999"), v("1.0.0-100000000000000000000000")) < 0);
  // Comparing bytes would put 9 above 10, so identifiers made of digits have to be recognised
  // before they are compared.
  EXPECT_TRUE(compare_versions(v("1.0.0-9"), v("1.0.0-10")) < 0);
  EXPECT_TRUE(compare_versions(v("1.0.0+9"), v("1.0.0+10")) < 0);
  // At equal value the build identifier with more digits is greater.
  EXPECT_TRUE(compare_versions(v("1.0.0+001"), v("1.0.0+01")) > 0);
  // The longer identifier loses here: 000 has the value 0, and length counts only between equal
  // values.
  EXPECT_TRUE(compare_versions(v("1.0.0+000"), v("1.0.0+1")) < 0);
  // Numeric is below alphanumeric, in both lists.
  EXPECT_TRUE(compare_versions(v("1.0.0-999"), v("1.0.0-a")) < 0);
  // A lone hyphen is a valid identifier and counts as alphanumeric, so it ranks above 999 although
  // its byte is lower than that of 9.
  EXPECT_TRUE(compare_versions(v("1.0.0+999"), v("1.0.0+-")) < 0);
  // Alphanumeric identifiers by bytes: upper case sorts first.
  EXPECT_TRUE(compare_versions(v("1.0.0-RC"), v("1.0.0-rc")) < 0);
}

TEST(ReleaseOrder, AgainstRunningVersion) {
  const Version running = v("3.1.4");
  struct Case {
    std::string release;
    bool newer;
  };
  // A pre-release of the running version is older than it, but the same version with a build part
  // is newer. 3.1.10 is newer than 3.1.4 because the patch numbers are compared as numbers, not as
  // text.
  const std::vector<Case> cases = {
      {"3.1.4", false},   {"3.1.5", true},     {"3.1.4-rc.1", false}, {"3.1.4+1", true},
      {"3.1.4+01", true}, {"2.0.0", false},    {"3.1.3", false},      {"3.2.0", true},
      {"4.0.0-alpha", true}, {"3.1.10", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(is_newer(v(c.release), running), c.newer);
  }
  EXPECT_TRUE(is_newer(v("3.1.4+01"), v("3.1.4+1")));
}

TEST(ReleaseOrder, DiffersRuleNeedsIdenticalFields) {
  const Version running = v("3.1.4");
  for (const char* offered : {"3.1.3", "3.1.5", "3.1.4-rc.1", "3.1.4+build.2", "3.1.4+0"}) {
    // Lower versions such as 3.1.3 and 3.1.4-rc.1 pass this rule too, which is where it parts from
    // is_newer.
    EXPECT_TRUE(versions_differ(running, v(offered))) << offered;
  }
  EXPECT_FALSE(versions_differ(running, v("3.1.4")));
  // Both build parts have the value 1, but their texts are not the same, and that is enough to
  // differ.
  EXPECT_TRUE(versions_differ(v("3.1.4+1"), v("3.1.4+01")));
}

}  // namespace
}  // namespace parlour::updater
