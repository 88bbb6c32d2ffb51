// This build's target: operating system, architecture and package kind, and
// the target keys under which an update description names its package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlour::updater {

inline constexpr std::string_view kTargetOs = "windows";
#if defined(__x86_64__)
inline constexpr std::string_view kTargetArch = "x86_64";
#else
#error "the updater is built for x86-64 only"
#endif

// The package kind recorded in the program file by a 27-character marker,
// which packaging may overwrite; nothing when the marker names no kind.
std::optional<std::string_view> package_kind();
// Reads a marker text: "deb", "rpm", "appimage", "msi", "nsis" or nothing.
std::optional<std::string_view> package_kind_from_marker(std::string_view marker);
// The value for the "bundle_type" placeholder: the kind, or "unknown".
std::string_view bundle_type_value();

// The marker text that names `kind` (exactly 27 characters).
std::string package_kind_marker(std::string_view kind);

// The keys tried in order without a custom target: the full key
// (os-arch-kind) when the build has a kind, then the short key (os-arch).
std::vector<std::string> target_keys(std::string_view os, std::string_view arch,
                                     std::optional<std::string_view> kind);

}  // namespace parlour::updater
