// The updater's settings from the compiled configuration, read and checked
// once at start-up, and what the updater keeps from then on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "url/url.hpp"

namespace parlour::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::optional<WindowsSettings> windows;  // absent or null: passive, no extra arguments
};

// Reads the value of `plugins.updater` (null when the entry is missing).
// Keys are read in byte order of their names, so with several faults the
// first in that order is reported. The error text is the reason alone.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& value);
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& value);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct UpdateDescription;
struct Version;
// Decides whether a release is offered, in place of the newer-version rule.
using VersionComparator = std::function<bool(const Version& running, const UpdateDescription& release)>;

// Kept from a successful start until the process ends; never changed.
struct UpdaterPluginState {
  UpdaterSettings settings;
  std::optional<std::string> target;                   // none: the registration sets no option
  std::optional<VersionComparator> version_comparator;  // none
  HeaderList headers;                                  // empty
};

// The plug-in's start-up step: the settings as read, or a start-up message
// that names the plug-in `updater` and gives the reason.
Result<UpdaterPluginState> init_updater_plugin(const nlohmann::json& value);
Result<UpdaterPluginState> init_updater_plugin(const nlohmann::ordered_json& value);

}  // namespace parlour::updater
