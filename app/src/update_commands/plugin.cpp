/*
 * Describes the updater plug-in as a name and an init step that turns the settings into managed
 * state, which build_checker later looks up by its type.
 */
#include "update_commands/plugin.hpp"

#include "updater/settings.hpp"

namespace parlour::update {

shell::Plugin updater_plugin() {
  shell::Plugin plugin;
  plugin.name = kUpdaterPluginName;
  plugin.init = [](shell::App& app, const nlohmann::ordered_json& settings) -> Result<void> {
    auto state = updater::init_updater_plugin(settings);
    if (!state) return state.error();
    if (!app.manage(std::move(state).value())) return Error{"the updater plug-in was registered twice"};
    return success();
  };
  return plugin;
}

}  // namespace parlour::update
