// The updater object built for one update command call, and the record of a
// newer release that the update check hands on to download and install.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/description.hpp"
#include "updater/error.hpp"
#include "updater/process_record.hpp"
#include "updater/settings.hpp"
#include "updater/version.hpp"
#include "url/url.hpp"

namespace parlour::updater {

// The HTTP client's settings; defined with the HTTP client.
struct HttpClientSettings;
// Adjusts the HTTP client settings before a client is built (tests only).
using ConfigureClientHook = std::function<void(HttpClientSettings&)>;
// Runs the window shell's clean-up before the installer starts.
using BeforeExitHook = std::function<void()>;

struct UpdateChecker {
  UpdaterSettings settings;
  std::string app_name;
  Version current_version;
  std::vector<url::Url> endpoints;  // at least one
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<url::Url> proxy;
  bool no_proxy = false;
  std::shared_ptr<const ConfigureClientHook> configure_client_hook;  // null: none
  std::optional<std::string> target;                                // none: "windows"
  std::string arch;
  std::filesystem::path extract_path;
  std::vector<std::string> installer_args;
  std::vector<std::string> relaunch_args;
  bool relaunch = true;
  std::optional<VersionComparator> version_comparator;
  std::shared_ptr<const BeforeExitHook> before_exit_hook;  // null: none
};

// Builds the checker for one command call. Makes no request and reads no
// file; fails with NoEndpoints, IoFailure (the program's path could not be
// found at start) or ExtractPathUnknown.
UpdaterResult<UpdateChecker> make_updater(const UpdaterPluginState& state, std::string app_name,
                                          const Version& current_version, const ProcessRecord& process,
                                          BeforeExitHook before_exit);

// The same with the process data recorded at start-up.
UpdaterResult<UpdateChecker> make_updater(const UpdaterPluginState& state, std::string app_name,
                                          const Version& current_version, BeforeExitHook before_exit);

// The rule installed when `allowDowngrades` is set: any release whose
// version is not identical to the running one.
bool differs_rule(const Version& running, const UpdateDescription& release);

// The target text for the update request and the keys: the custom target or "windows".
std::string target_value(const UpdateChecker& checker);

struct AvailableUpdate {
  // From the description.
  std::string version;  // canonical text
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  url::Url download_url;
  std::string signature;
  nlohmann::json raw_json;
  // From the checker.
  std::string current_version;  // canonical text
  std::string target;           // the target text, not the key that matched
  HeaderList headers;
  std::optional<url::Url> proxy;
  bool no_proxy = false;
  std::optional<std::chrono::milliseconds> timeout;  // always none when built
  std::shared_ptr<const ConfigureClientHook> configure_client_hook;
  UpdaterSettings settings;
  std::string app_name;
  std::filesystem::path extract_path;
  std::vector<std::string> installer_args;
  std::vector<std::string> relaunch_args;
  bool relaunch = true;
  std::shared_ptr<const BeforeExitHook> before_exit_hook;
};

// Decides whether the description offers an update and picks this build's
// package. Nothing when the release is not an update (no key is looked at
// then); TargetKeyMissing or FallbackKeysMissing when no package fits.
UpdaterResult<std::optional<AvailableUpdate>> build_available_update(const UpdateChecker& checker,
                                                                     UpdateDescription description,
                                                                     nlohmann::json raw_json,
                                                                     std::string_view target);

}  // namespace parlour::updater
