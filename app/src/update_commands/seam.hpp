// What tests may put in place of the network's trust and of the installer
// start. The program never manages this state, so every update command runs
// with the system's CA store and resolver and the real installer start.
#pragma once

#include <memory>
#include <optional>

#include "updater/checker.hpp"
#include "updater/installer.hpp"

namespace parlour::update {

struct CommandSeam {
  // Set on every checker the commands build (a test CA, loopback names).
  std::shared_ptr<const updater::ConfigureClientHook> client_hook;
  // Replaces the installer start's platform (a start and exit that record).
  std::optional<updater::InstallPlatform> install_platform;
};

}  // namespace parlour::update
