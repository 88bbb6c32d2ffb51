/*
 * Prepares an update check and judges its result. make_updater gathers the plug-in settings, the
 * app's version and the process data into a checker; once a release description is at hand,
 * build_available_update compares versions, picks a package and fills the offer that download and
 * install work from. The offer holds its own copies and shares the hooks, so it can outlive the
 * checker, which check_once drops.
 */
#include "updater/checker.hpp"

#include "updater/target.hpp"

namespace parlour::updater {

// Ignores order: a running 2.0.0 accepts 1.9.0 as well as 2.1.0, but not 2.0.0 itself.
bool differs_rule(const Version& running, const UpdateDescription& release) {
  return versions_differ(running, release.version);
}

UpdaterResult<UpdateChecker> make_updater(const UpdaterPluginState& state, std::string app_name,
                                          const Version& current_version, const ProcessRecord& process,
                                          BeforeExitHook before_exit) {
  UpdateChecker checker;
  checker.settings = state.settings;
  checker.app_name = std::move(app_name);
  checker.current_version = current_version;
  if (state.settings.windows) checker.installer_args = state.settings.windows->installer_args;
  checker.relaunch = true;
  checker.headers = state.headers;
  checker.target = state.target;
  checker.relaunch_args = process.args;
  // A comparator from the plug-in state wins over allow_downgrades; with neither, the field stays
  // empty and build_available_update falls back to is_newer.
  if (state.version_comparator) {
    checker.version_comparator = state.version_comparator;
  } else if (state.settings.allow_downgrades) {
    checker.version_comparator = VersionComparator(differs_rule);
  }
  // An empty function is not wrapped, so a non-null pointer means there is something to call.
  if (before_exit) checker.before_exit_hook = std::make_shared<const BeforeExitHook>(std::move(before_exit));

  // Tested before the program path, so when both are unusable the caller sees NoEndpoints.
  if (state.settings.endpoints.empty()) return UpdaterError::NoEndpoints();
  checker.endpoints = state.settings.endpoints;
  checker.arch = std::string(kTargetArch);

  if (!process.executable) return UpdaterError::IoFailure(process.executable.error().text);
  const std::filesystem::path& exe = *process.executable;
  // A root path ("/") or a bare name has no folder to hold the program.
  if (!exe.has_relative_path() || exe.parent_path().empty()) return UpdaterError::ExtractPathUnknown();
  // For C:\Apps\Demo\demo.exe this is C:\Apps\Demo.
  checker.extract_path = exe.parent_path();
  return checker;
}

UpdaterResult<UpdateChecker> make_updater(const UpdaterPluginState& state, std::string app_name,
                                          const Version& current_version, BeforeExitHook before_exit) {
  return make_updater(state, std::move(app_name), current_version, recorded_process(), std::move(before_exit));
}

std::string target_value(const UpdateChecker& checker) {
  return checker.target ? *checker.target : std::string(kTargetOs);
}

UpdaterResult<std::optional<AvailableUpdate>> build_available_update(const UpdateChecker& checker,
                                                                     UpdateDescription description,
                                                                     nlohmann::json raw_json,
                                                                     std::string_view target) {
  // A comparator replaces the newer-than rule entirely. With 2.0.0 running and 1.9.0 published,
  // is_newer offers nothing while differs_rule offers the downgrade.
  const bool offered = checker.version_comparator
                           ? (*checker.version_comparator)(checker.current_version, description)
                           : is_newer(description.version, checker.current_version);
  if (!offered) return std::optional<AvailableUpdate>();

  std::optional<PlatformEntry> chosen;
  // A custom target names exactly one key: if its lookup fails, that error is returned and no
  // other key is tried.
  if (checker.target) {
    auto entry = entry_for_target(description, *checker.target);
    if (!entry) return std::move(entry).error();
    chosen = std::move(entry).value();
  } else {
    const auto keys = target_keys(target, checker.arch, package_kind());
    // Keys are tried in order and the first that yields an entry wins; a failed lookup only moves
    // on to the next key.
    for (const auto& key : keys) {
      auto entry = entry_for_target(description, key);
      if (entry) {
        chosen = std::move(entry).value();
        break;
      }
    }
    if (!chosen) return UpdaterError::FallbackKeysMissing(keys);
  }

  AvailableUpdate update;
  // Rendered from the parsed version, so install_update compares against text made the same way as
  // the text check_for_update returned.
  update.version = to_string(description.version);
  update.notes = std::move(description.notes);
  update.pub_date = description.pub_date;
  update.download_url = std::move(chosen->url);
  update.signature = std::move(chosen->signature);
  update.raw_json = std::move(raw_json);
  update.current_version = to_string(checker.current_version);
  update.target = std::string(target);
  update.headers = checker.headers;
  update.proxy = checker.proxy;
  update.no_proxy = checker.no_proxy;
  update.configure_client_hook = checker.configure_client_hook;
  update.settings = checker.settings;
  update.app_name = checker.app_name;
  update.extract_path = checker.extract_path;
  update.installer_args = checker.installer_args;
  update.relaunch_args = checker.relaunch_args;
  update.relaunch = checker.relaunch;
  update.before_exit_hook = checker.before_exit_hook;
  return std::optional<AvailableUpdate>(std::move(update));
}

}  // namespace parlour::updater
