// Strict semantic versions (2.0.0 syntax) and the release-version order,
// in which build metadata takes part.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace parlour::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release text after '-', empty when none
  std::string build;  // build metadata after '+', empty when none

  // Equal only when every field is identical (numbers and texts).
  friend bool operator==(const Version&, const Version&) = default;
};

// Reads `text` strictly: no blanks, no leading zeros in the numbers or in
// numeric pre-release identifiers, numbers within 64 bits unsigned, no empty
// identifiers. On failure the error text is the parser's message.
Result<Version> parse_semver(std::string_view text);

// A release's version: any number of leading lower-case "v", then a strict
// semantic version.
Result<Version> parse_release_version(std::string_view text);

// Canonical text: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
std::string to_string(const Version& version);

// The release order: major, minor, patch as numbers; then pre-release
// (none is greater; numeric identifiers by value, below alphanumeric ones;
// alphanumeric by bytes; the longer list wins on a shared prefix); then build
// metadata (none is less; numeric identifiers by value, and at equal value the
// one with more digits is greater; otherwise as for pre-release).
std::strong_ordering compare_versions(const Version& a, const Version& b);

// True when `release` is newer than `running` in the release order.
inline bool is_newer(const Version& release, const Version& running) {
  return compare_versions(release, running) > 0;
}

// The differs rule: true when the two versions are not identical.
inline bool versions_differ(const Version& running, const Version& release) { return !(running == release); }

}  // namespace parlour::updater
