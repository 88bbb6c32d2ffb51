// The asset map's perfect hash: seeded FNV-1a into a power-of-two slot table.
// Shared by the build-time generator (which searches the seed) and the
// run-time lookup, so both agree on every slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace parlour::context {

inline std::uint32_t seeded_fnv1a(std::uint32_t seed, std::string_view key) {
  std::uint32_t h = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    h ^= (seed >> (8 * i)) & 0xffu;
    h *= 16777619u;
  }
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

struct PerfectHash {
  std::uint32_t seed = 0;
  // slot -> index into the entries, -1 when empty; size is a power of two.
  std::vector<int> slots;

  int find(std::string_view key) const {
    if (slots.empty()) return -1;
    return slots[seeded_fnv1a(seed, key) & (slots.size() - 1)];
  }
};

// A seed that puts every key in a slot of its own, the table at least twice
// as large as the key count. Keys must be distinct.
inline std::optional<PerfectHash> find_perfect_hash(const std::vector<std::string_view>& keys) {
  std::size_t size = 1;
  while (size < 2 * keys.size()) size *= 2;
  for (; size <= (std::size_t{1} << 16); size *= 2) {
    for (std::uint32_t seed = 0; seed < 100000; ++seed) {
      std::vector<int> slots(size, -1);
      bool clash = false;
      for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
        int& slot = slots[seeded_fnv1a(seed, keys[i]) & (size - 1)];
        if (slot != -1) clash = true;
        slot = static_cast<int>(i);
      }
      if (!clash) return PerfectHash{seed, std::move(slots)};
    }
  }
  return std::nullopt;
}

}  // namespace parlour::context
