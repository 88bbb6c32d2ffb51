/*
 * Converts a parsed JSON response into a typed update description and picks the package for a
 * target from it. The top-level reader walks the object once, hands nested values to the small
 * readers above it, and returns at the first error. Fields are only collected during the walk;
 * required ones, the date and the choice between the two package forms are settled afterwards. The
 * lookup function then hides from its callers which form was sent.
 */
#include "updater/description.hpp"

#include "updater/json_messages.hpp"

namespace parlour::updater {

namespace {

using json = nlohmann::json;

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectUrl = "a string representing an URL";

UpdaterError json_error(std::string text) { return UpdaterError::JsonFailure(std::move(text)); }

UpdaterResult<url::Url> read_url(const json& value) {
  // The type check must come first: get_ref throws when the value is not a string.
  if (!value.is_string()) return json_error(invalid_type(value, kExpectUrl));
  const auto& text = value.get_ref<const std::string&>();
  auto parsed = url::parse(text);
  if (!parsed) return json_error(invalid_url(parsed.error().text, text));
  return std::move(parsed).value();
}

// null -> absent, string -> stored, anything else fails.
UpdaterResult<std::optional<std::string>> read_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return json_error(invalid_type(value, kExpectString));
  return std::optional<std::string>(value.get<std::string>());
}

// Both fields are required, and unknown keys are ignored. When both are missing, the error names
// `url`.
UpdaterResult<PlatformEntry> read_platform_entry(const json& value) {
  if (!value.is_object()) return json_error(invalid_type(value, "a platform entry with `url` and `signature`"));
  std::optional<url::Url> address;
  std::optional<std::string> signature;
  // Byte order of the names: `signature` before `url`.
  for (const auto& [key, item] : value.items()) {
    if (key == "signature") {
      if (!item.is_string()) return json_error(invalid_type(item, kExpectString));
      signature = item.get<std::string>();
    } else if (key == "url") {
      auto parsed = read_url(item);
      if (!parsed) return std::move(parsed).error();
      address = std::move(parsed).value();
    }
  }
  if (!address) return json_error(missing_field("url"));
  if (!signature) return json_error(missing_field("signature"));
  return PlatformEntry{std::move(*address), std::move(*signature)};
}

UpdaterResult<PlatformMap> read_platforms(const json& value) {
  PlatformMap map;
  for (const auto& [key, item] : value.items()) {
    auto entry = read_platform_entry(item);
    // One malformed entry fails the whole description, even if it is for a platform other than the
    // running one.
    if (!entry) return std::move(entry).error();
    map.emplace(key, std::move(entry).value());
  }
  return map;
}

}  // namespace

UpdaterResult<UpdateDescription> read_update_description(const json& value) {
  if (!value.is_object()) return json_error(invalid_type(value, "an update description"));

  std::optional<Version> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformMap> platforms;
  std::optional<std::string> signature;
  std::optional<url::Url> address;

  // nlohmann's object keeps its keys in byte order, which decides which of
  // several faults is reported.
  for (const auto& [key, item] : value.items()) {
    // `name` is another spelling of `version`. If both are present, `name` is read first and
    // `version` then fails as a duplicate, before its own value is looked at.
    if (key == "version" || key == "name") {
      if (version) return json_error(duplicate_field("version"));
      if (!item.is_string()) return json_error(invalid_type(item, kExpectString));
      auto parsed = parse_release_version(item.get_ref<const std::string&>());
      if (!parsed) return json_error(parsed.error().text);
      version = std::move(parsed).value();
    } else if (key == "notes" || key == "pub_date" || key == "signature") {
      // These three share one reader; null leaves the field absent, as if the key had not been
      // sent.
      auto text = read_optional_string(item);
      if (!text) return std::move(text).error();
      (key == "notes" ? notes : key == "pub_date" ? pub_date : signature) = std::move(text).value();
    } else if (key == "platforms") {
      // A null here counts as no `platforms` at all, so the single-package form is tried below.
      if (item.is_null()) continue;
      if (!item.is_object()) return json_error(invalid_type(item, kExpectMap));
      auto map = read_platforms(item);
      if (!map) return std::move(map).error();
      platforms = std::move(map).value();
    } else if (key == "url") {
      // A null `url` is skipped, but any other bad value fails even when `platforms` is present
      // and the address would go unused.
      if (item.is_null()) continue;
      auto parsed = read_url(item);
      if (!parsed) return std::move(parsed).error();
      address = std::move(parsed).value();
    }
  }

  // Checked before the date is parsed, so a document with no version and a bad `pub_date` reports
  // the missing version.
  if (!version) return json_error(missing_field("version"));

  UpdateDescription description;
  description.version = std::move(*version);
  description.notes = std::move(notes);
  if (pub_date) {
    auto date = parse_rfc3339(*pub_date);
    if (!date) return json_error("invalid value for `pub_date`: " + date.error().text);
    description.pub_date = *date;
  }

  // `platforms` wins over a top-level `url` and `signature`. An empty object still selects this
  // form, and every target lookup then ends in TargetKeyMissing.
  if (platforms) {
    description.packages = std::move(*platforms);
  } else {
    // Only the single-package form needs these two, so their absence can be judged only once
    // `platforms` is known to be absent.
    if (!address) return json_error("the `url` field was not set on the updater response");
    if (!signature) return json_error("the `signature` field was not set on the updater response");
    description.packages = PlatformEntry{std::move(*address), std::move(*signature)};
  }
  return description;
}

// Returns a copy of the entry, so the result does not depend on the lifetime of `description`.
UpdaterResult<PlatformEntry> entry_for_target(const UpdateDescription& description, std::string_view key) {
  if (const auto* single = std::get_if<PlatformEntry>(&description.packages)) return *single;
  const auto& map = std::get<PlatformMap>(description.packages);
  auto it = map.find(std::string(key));
  if (it == map.end()) return UpdaterError::TargetKeyMissing(key);
  return it->second;
}

}  // namespace parlour::updater
