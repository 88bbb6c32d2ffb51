// The configuration values and the resolved access table, generated at build
// time from parlour.conf.json and the capability files (context.gen.cpp).
// build_app_context turns them into the AppContext; nothing is read at run time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "context/access.hpp"

namespace parlour::context {

struct CompiledValues {
  std::string product_name;
  std::string main_program_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> capabilities;
  std::string frontend_dist;
  bool global_script_object = true;

  std::string updater_plugin;  // the plug-in settings' one key
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  bool require_signed_version = true;

  std::string package_name;
  std::string authors;
  std::string description;

  std::vector<PermissionManifest> manifests;  // app, shell, updater
  std::map<std::string, std::vector<CommandGrant>> allowed;
};

CompiledValues compiled_values();

}  // namespace parlour::context
