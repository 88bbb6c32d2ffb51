#include "common/line_writer.hpp"
#include "context/build_context.hpp"
#include "context/global_scripts.hpp"
#include "context/remote_pattern.hpp"

namespace parlour::context {

namespace {

Error report(std::string text) {
  stderr_lines().write("failed to build the application context: " + text);
  return Error{std::move(text)};
}

}  // namespace

Result<AppContext> build_app_context_with(AssetTable assets, const CompiledValues& values,
                                          std::span<const IconImage> icon_group) {
  AppContext context;

  // 1. Configuration; the updater's settings keep their key order.
  AppContextConfig& config = context.config;
  config.product_name = values.product_name;
  config.main_binary_name = values.main_program_name;
  config.version = values.version;
  config.identifier = values.identifier;
  config.capabilities = values.capabilities;
  config.global_script_object = values.global_script_object;
  config.frontend_dist = values.frontend_dist;
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = values.updater_endpoints;
  updater["pubkey"] = values.updater_pubkey;
  updater["requireSignedVersion"] = values.require_signed_version;
  config.plugins = nlohmann::ordered_json::object();
  config.plugins[values.updater_plugin] = std::move(updater);

  // 2. The embedded front end.
  context.assets = std::make_unique<AssetTable>(std::move(assets));

  // 3. The default window icon; without one start-up goes on silently.
  auto [cx, cy] = system_icon_metrics();
  auto [width, height] = icon_size_from_metrics(cx, cy);
  context.default_window_icon = load_icon(icon_group, width, height);

  // 4. Package information.
  auto version = updater::parse_semver(values.version);
  // Returning here discards the context built so far, including the asset table already moved into
  // it.
  if (!version) return report("invalid version \"" + values.version + "\": " + version.error().text);
  context.package_info = AppPackageInfo{values.product_name, std::move(*version), values.authors, values.description,
                                        values.package_name};

  // 5. Manifests and the resolved access table.
  context.access.manifests = values.manifests;
  // The denied map is left empty, so for this context check_access can refuse only by finding no
  // matching grant.
  context.access.allowed = values.allowed;
  context.access.app_commands_checked = true;
  for (const auto& [command, grants] : context.access.allowed) {
    for (const auto& grant : grants) {
      if (const auto* remote = std::get_if<RemoteOrigin>(&grant.origin)) {
        auto parsed = parse_remote_pattern(remote->pattern);
        if (!parsed) return report("access table entry " + command + ": " + parsed.error().text);
      }
    }
  }

  // 6. The global scripts.
  context.global_scripts = global_script_sources();
  // The context holds a unique_ptr and cannot be copied; it is moved into the Result.
  return context;
}

Result<AppContext> build_app_context(AssetTable assets) {
  // The compiled values are a temporary that lives until this call returns, which suffices because
  // the context copies what it keeps.
  return build_app_context_with(std::move(assets), compiled_values(), embedded_icon_group());
}

}  // namespace parlour::context
