/*
 * Looks up embedded files by key and decompresses them on request. A perfect hash turns the key
 * into a position in the file list, get confirms the key stored there, and the Brotli stream is
 * decoded anew on each call, with nothing cached. Entries hold views of keys and bytes, so that
 * storage must outlive the table.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace parlour::context {

namespace {

// The hash is built over distinct keys, so its slots number those and must be mapped back to file
// positions. For the keys /a, /a, /b the distinct list is /a, /b and first is 0, 2; a slot holding
// 1 becomes 2. Negative slots are empty and stay so.
PerfectHash index_keys(const std::vector<AssetEntry>& files) {
  std::vector<std::string_view> keys;
  std::vector<int> first;  // position in `files` of each distinct key
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool seen = false;
    for (auto k : keys) seen = seen || k == files[i].key;
    if (!seen) {
      keys.push_back(files[i].key);
      first.push_back(static_cast<int>(i));
    }
  }
  auto hash = find_perfect_hash(keys);
  if (!hash) return {};  // unreachable for distinct keys; every lookup then misses
  for (int& slot : hash->slots) {
    if (slot >= 0) slot = first[static_cast<std::size_t>(slot)];
  }
  return *hash;
}

// Decodes one whole Brotli stream. A stream that is corrupt, truncated or
// followed by stray bytes yields nothing.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The size must not start at zero, or doubling would never grow it. A 100-byte stream that
  // decodes to 350 bytes takes buffers of 100, 200 and 400, then is cut to 350.
  std::string out(stored.empty() ? 1 : stored.size(), '\0');
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  while (true) {
    std::size_t avail_out = out.size() - written;
    // Worked out afresh each round, because the resize below may move the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error, or input used up
    out.resize(out.size() * 2);
  }
}

}  // namespace

// index_ is built from the member files_, as the parameter has been moved from; this relies on
// files_ being declared before index_.
AssetTable::AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes)
    : files_(std::move(files)), script_hashes_(std::move(script_hashes)), index_(index_keys(files_)) {}

AssetTable::AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes, PerfectHash index)
    : files_(std::move(files)), script_hashes_(std::move(script_hashes)), index_(std::move(index)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  int i = index_.find(key);
  if (i < 0 || static_cast<std::size_t>(i) >= files_.size()) return std::nullopt;
  const AssetEntry& entry = files_[static_cast<std::size_t>(i)];
  // The hash alone does not prove a match; without this comparison an unknown key could be
  // answered with another file.
  if (entry.key != key) return std::nullopt;
  return brotli_decode(entry.stored);
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<CspHash> out = script_hashes_;
  if (auto it = page_hashes_.find(page_key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace parlour::context
