// Command access control: which web view may call which command from which
// pages. Resolved at build time from the capability files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlour::context {

// The shell's own event commands (listen is granted to `main`, unlisten to nobody).
inline constexpr std::string_view kListenCommand = "listen";
inline constexpr std::string_view kUnlistenCommand = "unlisten";

struct LocalOrigin {};
struct RemoteOrigin {
  std::string pattern;  // "https://host/**"
};

struct CommandGrant {
  std::vector<std::string> webview_patterns;
  std::vector<std::string> window_patterns;
  std::variant<LocalOrigin, RemoteOrigin> origin;
};

struct PermissionManifest {
  std::string name;  // "app", "shell", "updater"
  // permission identifier -> commands it allows
  std::map<std::string, std::vector<std::string>> permissions;
};

struct CommandAccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // byte order of names
  std::map<std::string, std::vector<CommandGrant>> denied;   // empty
  bool app_commands_checked = true;
  std::vector<PermissionManifest> manifests;
};

// Where a call comes from: the calling document's own address.
struct CallOrigin {
  std::string url;  // full address of the calling document
};

// True when `url` is a page of the embedded front end (parsed origin equals
// the local origin; a prefix test is not enough).
bool is_local_origin(std::string_view url);

// The grants that admit the call, or the refusal text
// "Command <name> not allowed by ACL".
struct AccessDecision {
  std::vector<const CommandGrant*> grants;
  std::optional<std::string> refusal;
};
AccessDecision check_access(const CommandAccessTable& table, std::string_view command,
                            std::string_view window_label, std::string_view webview_label,
                            const CallOrigin& origin);

}  // namespace parlour::context
