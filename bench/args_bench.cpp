// A call's arguments with object keys chosen to collide in the standard
// library's string hash, against as many ordinary keys of the same length in
// the same run. libstdc++'s std::hash<std::string> is an unkeyed
// Murmur-style hash, invertible block by block: a 16-byte key whose first
// eight bytes are free has its second eight solved so that every key reaches
// the same state, so all of them share one full 64-bit hash. A page can send
// such keys; reading them must cost what ordinary keys cost.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/bridge/args_json.hpp"

namespace {

constexpr double kGoal = 2.0;  // colliding keys / ordinary keys, per call
constexpr int kRounds = 15;

constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;

std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse

std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

std::uint64_t load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool printable(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(v >> (8 * i));
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

// The first eight bytes of key `i`: the counter in 64 printable symbols.
void counter_block(std::uint64_t i, char* out) {
  static const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int k = 0; k < 8; ++k, i >>= 6) out[k] = kSymbols[i & 63];
}

// `n` printable 16-byte keys with one and the same std::hash.
std::vector<std::string> colliding_keys(std::size_t n) {
  const std::uint64_t inv = inverse(kMul);
  const std::uint64_t h0 = kSeed ^ (16 * kMul);
  const std::uint64_t target = 0x0123456789abcdefULL;  // the state after the second block, before its multiply
  std::vector<std::string> keys;
  char key[16];
  for (std::uint64_t i = 0; keys.size() < n; ++i) {
    counter_block(i, key);
    const std::uint64_t h1 = (h0 ^ (shift_mix(load(key) * kMul) * kMul)) * kMul;
    // The second block's mixed value must be h1 ^ target: undo the mixing.
    const std::uint64_t k2 = shift_mix((h1 ^ target) * inv) * inv;
    if (!printable(k2)) continue;
    std::memcpy(key + 8, &k2, 8);
    keys.emplace_back(key, 16);
  }
  return keys;
}

std::vector<std::string> ordinary_keys(std::size_t n) {
  std::vector<std::string> keys;
  char key[16];
  for (std::uint64_t i = 0; i < n; ++i) {
    counter_block(i, key);
    std::memcpy(key + 8, "ordinary", 8);
    keys.emplace_back(key, 16);
  }
  return keys;
}

std::string object_text(const std::vector<std::string>& keys) {
  std::string text = "{\"msg\":\"keys\"";
  for (const auto& k : keys) text += ",\"" + k + "\":0";
  return text + "}";
}

// The best of the rounds, in milliseconds per parse.
double parse_ms(const std::string& text, std::size_t expected_members) {
  double best = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto parsed = parlour::shell::bridge::parse_args(text);
    const auto t1 = std::chrono::steady_clock::now();
    if (!parsed || parsed->size() != expected_members) {
      std::printf("args_bench: the parse lost keys\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  bool met = true;
  for (const std::size_t n : {std::size_t{2048}, std::size_t{4096}, std::size_t{8192}}) {
    const auto bad = colliding_keys(n);
    const std::size_t h = std::hash<std::string>{}(bad.front());
    if (!std::all_of(bad.begin(), bad.end(), [&](const std::string& k) { return std::hash<std::string>{}(k) == h; })) {
      std::printf("args_bench: the keys do not collide in this library's hash\n");
      return 1;
    }
    const auto good = ordinary_keys(n);
    const double bad_ms = parse_ms(object_text(bad), n + 1);
    const double good_ms = parse_ms(object_text(good), n + 1);
    const double ratio = bad_ms / good_ms;
    // The figure that matters is the ratio at the size the bridge admits
    // today; the larger sizes show how the cost grows.
    if (n == 2048) met = ratio <= kGoal;
    std::printf("args_bench: %5zu keys of one std::hash: %8.3f ms per call, ordinary keys %6.3f ms, ratio %7.2f%s\n",
                n, bad_ms, good_ms, ratio, n == 2048 ? "" : " (informative)");
  }
  std::printf("args_bench: colliding / ordinary keys at 2048 keys (goal <= %.1f: %s)\n", kGoal,
              met ? "met" : "missed");
  return 0;
}
