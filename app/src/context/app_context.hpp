// The application context: everything fixed at build time that the window
// shell takes from the program (configuration, embedded front end, access
// table, global scripts, default icon).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "context/access.hpp"
#include "context/assets.hpp"
#include "updater/version.hpp"

namespace parlour::context {

// The updater's strict semantic version, so the running version and a
// published release are read by the same parser.
using SemVer = updater::Version;

struct RgbaIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows packed
};

struct AppContextConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> capabilities;  // "default", "portal"
  std::string frontend_dist;              // "../frontend"
  bool global_script_object = true;
  nlohmann::ordered_json plugins;         // {"updater": UpdaterSettings}
};

struct AppPackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppContextConfig config;
  std::unique_ptr<AssetTable> assets;
  std::optional<RgbaIcon> default_window_icon;
  AppPackageInfo package_info;
  CommandAccessTable access;
  // Injected into every document of both web views, after the shell's own
  // bridge and before a web view's own scripts.
  std::vector<std::string> global_scripts;
};

// Runs on the context-creation thread. Fails (with the report already
// written to standard error) only when a compiled-in value does not parse.
Result<AppContext> build_app_context(AssetTable assets);

}  // namespace parlour::context
