// Unpacking a ZIP archive held in memory below a folder (libzip).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.hpp"

namespace parlour::updater {

inline constexpr std::uint64_t kMaxUnpackedSize = std::uint64_t{1} << 30;  // 1 GiB

// The parts of a stored entry path below the target folder, or nothing when
// the path could leave it or is not a plain relative path: an empty name, a
// leading separator, a ":" anywhere (drive letters, alternate streams) or a
// ".." part. Both "/" and "\" separate; "." and empty parts are dropped.
std::optional<std::vector<std::string>> zip_entry_parts(std::string_view name);

// Unpacks every entry of `archive` into the existing folder `target`, in
// archive order. Only regular files and folders are accepted; links and
// other entry kinds, paths that would leave `target`, and more than `limit`
// unpacked bytes fail. Files are created new (never through a link). Errors
// are ArchiveFailure with the reader's text; what was unpacked before the
// failure stays.
// When `stop` is given and becomes true, the unpack ends soon after with an
// i/o error (operation cancelled).
UpdaterResult<void> unpack_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                               std::uint64_t limit = kMaxUnpackedSize, const std::atomic<bool>* stop = nullptr);

}  // namespace parlour::updater
