// Embedded front-end files, Brotli-compressed at build time, and the rules by
// which the local scheme serves them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/perfect_hash.hpp"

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
  // Builds the key index itself (a key given twice keeps its first entry).
  AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes);
  // With the index computed at build time; `index` must place every key.
  AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes, PerfectHash index);

  // The shell's four operations on a source of embedded pages, in its order.
  void setup() const {}
  // Decoded bytes of the file under `key`, or nothing (also for a stream
  // that does not decode).
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<AssetEntry>& entries() const { return files_; }
  // script_hashes followed by the page's own entries of page_hashes.
  std::vector<CspHash> csp_hashes(std::string_view page_key) const;

  const std::vector<CspHash>& script_hashes() const { return script_hashes_; }
  const std::map<std::string, std::vector<CspHash>, std::less<>>& page_hashes() const { return page_hashes_; }

 private:
  std::vector<AssetEntry> files_;
  std::vector<CspHash> script_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;  // empty
  PerfectHash index_;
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
