/*
 * Turns the updater's JSON settings into typed values, stopping at the first problem with a
 * message that names it. Each object is walked key by key against a table of known settings, which
 * maps a kebab-case alias to its main key and remembers what was seen. Small readers check the
 * type of each value, and rules that involve the whole object come after the walk.
 * init_updater_plugin wraps the result in the plugin's state.
 */
#include "updater/settings.hpp"

#include <string_view>

#include "updater/error.hpp"
#include "updater/json_messages.hpp"

namespace parlour::updater {

namespace {

using json = nlohmann::json;

Error fail(std::string text) { return Error{std::move(text)}; }

// One setting: its key, its kebab-case alias (or empty), and whether it was seen.
struct Setting {
  // The name used for choosing the branch and in messages, also when the alias was what the JSON
  // held.
  std::string_view key;
  std::string_view alias;
  bool seen = false;
};

Setting* find_setting(std::vector<Setting>& settings, std::string_view name) {
  for (auto& s : settings) {
    // The empty-alias test matters because "" is a legal JSON key and would otherwise match each
    // setting that has no alias.
    if (s.key == name || (!s.alias.empty() && s.alias == name)) return &s;
  }
  return nullptr;
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::vector<url::Url>> read_endpoints(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence of URLs"));
  std::vector<url::Url> endpoints;
  for (const auto& item : value) {
    if (!item.is_string()) return fail(invalid_type(item, "a string representing an URL"));
    const auto& text = item.get_ref<const std::string&>();
    auto parsed = url::parse(text);
    // One address that doesn't parse fails the whole list, and the message quotes the text as it
    // was configured.
    if (!parsed) return fail(invalid_url(parsed.error().text, text));
    endpoints.push_back(std::move(parsed).value());
  }
  return endpoints;
}

Result<InstallMode> read_install_mode(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  // The match is exact and case-sensitive, so "Quiet" is an unknown variant.
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  return fail("unknown variant " + quote_json_text(text) + ", expected one of `basicUi`, `quiet`, `passive`");
}

Result<std::vector<std::string>> read_string_list(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence of strings"));
  std::vector<std::string> list;
  for (const auto& item : value) {
    if (!item.is_string()) return fail(invalid_type(item, "a string"));
    list.push_back(item.get<std::string>());
  }
  return list;
}

Result<WindowsSettings> read_windows(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "the windows installer settings (a map)"));
  std::vector<Setting> known = {{"installMode", "install-mode"}, {"installerArgs", "installer-args"}};
  WindowsSettings windows;
  for (const auto& [name, item] : value.items()) {
    Setting* s = find_setting(known, name);
    if (s == nullptr) continue;
    // A parsed object can't hold the same key twice, so this catches a key given together with its
    // alias. With "install-mode" and "installMode" both present, the second one met fails as a
    // duplicate of `installMode`.
    if (s->seen) return fail(duplicate_field(s->key));
    s->seen = true;
    if (s->key == "installMode") {
      auto mode = read_install_mode(item);
      if (!mode) return mode.error();
      // Settings not present keep the defaults of WindowsSettings.
      windows.install_mode = *mode;
    } else {
      auto list = read_string_list(item);
      if (!list) return list.error();
      windows.installer_args = std::move(*list);
    }
  }
  return windows;
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "the updater settings (a map)"));

  std::vector<Setting> known = {
      {"endpoints", ""},
      {"pubkey", ""},
      {"requireSignedVersion", "require-signed-version"},
      {"allowDowngrades", "allow-downgrades"},
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
      {"windows", ""},
  };
  UpdaterSettings settings;
  // Tracked apart from the value, so that a missing key can be told from one that was given.
  bool have_pubkey = false;

  // nlohmann's object keeps its keys in byte order.
  for (const auto& [name, item] : value.items()) {
    Setting* s = find_setting(known, name);
    if (s == nullptr) continue;  // unknown keys are ignored with their values
    if (s->seen) return fail(duplicate_field(s->key));
    s->seen = true;

    const std::string_view key = s->key;
    if (key == "endpoints") {
      auto endpoints = read_endpoints(item);
      if (!endpoints) return endpoints.error();
      settings.endpoints = std::move(*endpoints);
    } else if (key == "pubkey") {
      if (!item.is_string()) return fail(invalid_type(item, "a string"));
      settings.pubkey = item.get<std::string>();
      have_pubkey = true;
    } else if (key == "windows") {
      // A null leaves `windows` unset, just like a missing key. The other known settings refuse
      // null as a wrong type.
      if (item.is_null()) continue;
      auto windows = read_windows(item);
      if (!windows) return windows.error();
      settings.windows = std::move(*windows);
    } else {
      // The remaining known keys are all booleans. A new setting of another type needs its own
      // branch above, or it would be refused here.
      auto flag = read_bool(item);
      if (!flag) return flag.error();
      if (key == "requireSignedVersion") settings.require_signed_version = *flag;
      if (key == "allowDowngrades") settings.allow_downgrades = *flag;
      if (key == "dangerousInsecureTransportProtocol") settings.dangerous_insecure_transport_protocol = *flag;
      if (key == "dangerousAcceptInvalidCerts") settings.dangerous_accept_invalid_certs = *flag;
      if (key == "dangerousAcceptInvalidHostnames") settings.dangerous_accept_invalid_hostnames = *flag;
    }
  }

  if (!have_pubkey) return fail(missing_field("pubkey"));

  // Checked after the walk, when both the flag and the endpoints have their final values. A single
  // endpoint with a scheme other than https fails the settings as a whole, unless the flag allows
  // it.
  if (!settings.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : settings.endpoints) {
      if (endpoint.scheme != "https") return fail(UpdaterError::EndpointNotSecure().message());
    }
  }
  return settings;
}

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& value) {
  // The byte-order walk needs the sorted object.
  return read_updater_settings(json(value));
}

Result<UpdaterPluginState> init_updater_plugin(const json& value) {
  auto settings = read_updater_settings(value);
  // Puts the plugin's name before the reader's text, as in "failed to initialize plugin `updater`:
  // missing field `pubkey`".
  if (!settings) return fail("failed to initialize plugin `updater`: " + settings.error().text);
  UpdaterPluginState state;
  state.settings = std::move(*settings);
  return state;
}

Result<UpdaterPluginState> init_updater_plugin(const nlohmann::ordered_json& value) {
  // Converts here, so both forms of input go through the same checks and give the same messages.
  return init_updater_plugin(json(value));
}

}  // namespace parlour::updater
