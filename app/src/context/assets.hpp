// Embedded front-end files, Brotli-compressed at build time, and the rules by
// which the local scheme serves them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlour::context {

// The origin under which the embedded pages are served to `main`.
inline constexpr std::string_view kLocalScheme = "app";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "app://localhost";

struct AssetEntry {
  std::string_view key;                  // "/index.html"
  std::span<const std::uint8_t> stored;  // Brotli stream
};

struct CspHash {
  std::string_view kind;  // "script-src"
  std::string_view hash;  // "'sha256-...'"
};

class AssetTable {
 public:
  AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes);

  void setup() const {}
  // Decoded bytes of the file under `key`, or nothing (also for a stream
  // that does not decode).
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<AssetEntry>& entries() const { return files_; }
  const std::vector<CspHash>& script_hashes() const { return script_hashes_; }

 private:
  std::vector<AssetEntry> files_;
  std::vector<CspHash> script_hashes_;
};

// The table generated from frontend/ at build time.
AssetTable generated_asset_table();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  std::string body;
};

// Answers one request of the local scheme (full URL text).
AssetResponse serve_asset(const AssetTable& table, std::string_view url);

}  // namespace parlour::context
