// The update description that an endpoint answers, and the record of a newer
// release built from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "updater/date.hpp"
#include "updater/error.hpp"
#include "updater/version.hpp"
#include "url/url.hpp"

namespace parlour::updater {

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

// Target key -> package entry; keys compare byte for byte.
using PlatformMap = std::map<std::string, PlatformEntry>;

struct UpdateDescription {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // The platforms form, or the single-package form (one pair for every target).
  std::variant<PlatformMap, PlatformEntry> packages;
};

// Reads one parsed response document. Every failure is JsonFailure with the
// reader's message (no position). `value` is not changed.
UpdaterResult<UpdateDescription> read_update_description(const nlohmann::json& value);

// The package for one target key: the single-package pair whatever the key,
// or the entry under exactly that key (else TargetKeyMissing).
UpdaterResult<PlatformEntry> entry_for_target(const UpdateDescription& description, std::string_view key);

}  // namespace parlour::updater
