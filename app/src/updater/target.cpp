/*
 * Finds out which kind of package this build was shipped as and forms the keys for looking up its
 * update. The kind comes from a marker stored in the program file, which is read at run time and
 * compared with the marker text built for each known kind. A marker that matches none gives no
 * kind.
 */
#include "updater/target.hpp"

#include <array>
#include <cstddef>

namespace parlour::updater {

namespace {

// The prefix takes 19 characters and the longest kind, "appimage", takes 8, which makes 27.
constexpr std::size_t kMarkerLength = 27;
constexpr std::array<std::string_view, 5> kKinds = {"deb", "rpm", "appimage", "msi", "nsis"};

// Kept in its own section so packaging can find and patch it; read through a
// volatile pointer so the compiler cannot fold it to the built-in value.
[[gnu::used, gnu::section(".parlour_bundle_kind")]] constinit char kMarker[kMarkerLength + 1] =
    "__PARLOUR_PKG_KIND_NSIS____";
static_assert(sizeof kMarker == kMarkerLength + 1);

}  // namespace

std::string package_kind_marker(std::string_view kind) {
  std::string marker = "__PARLOUR_PKG_KIND_";
  for (char c : kind) marker += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // Pads with underscores, so "deb" gets five; a longer name would be cut.
  marker.resize(kMarkerLength, '_');
  return marker;
}

std::optional<std::string_view> package_kind_from_marker(std::string_view marker) {
  if (marker.size() != kMarkerLength) return std::nullopt;
  for (std::string_view kind : kKinds) {
    if (marker == package_kind_marker(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<std::string_view> package_kind() {
  const volatile char* p = kMarker;
  std::string marker(kMarkerLength, '\0');
  for (std::size_t i = 0; i < kMarkerLength; ++i) marker[i] = p[i];
  // The result views an entry of `kKinds`, not the local copy, so it stays valid.
  return package_kind_from_marker(marker);
}

std::string_view bundle_type_value() {
  auto kind = package_kind();
  return kind ? *kind : std::string_view("unknown");
}

std::vector<std::string> target_keys(std::string_view os, std::string_view arch,
                                     std::optional<std::string_view> kind) {
  std::vector<std::string> keys;
  const std::string short_key = std::string(os) + "-" + std::string(arch);
  // For windows, x86_64 and nsis the keys are "windows-x86_64-nsis", then "windows-x86_64".
  if (kind) keys.push_back(short_key + "-" + std::string(*kind));
  keys.push_back(short_key);
  return keys;
}

}  // namespace parlour::updater
