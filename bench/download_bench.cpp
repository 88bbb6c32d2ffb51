// Peak memory of a 200 MiB package download, against the package size.
// The package is generated piece by piece on both sides (server and signer),
// so the only copy of it in the process is the one the download holds.
#include <curl/curl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "https_server.hpp"
#include "minisign_signer.hpp"
#include "test_pki.hpp"
#include "updater/checker.hpp"
#include "updater/download.hpp"
#include "updater/http.hpp"

namespace {

constexpr std::size_t kPackageSize = 200u << 20;
// Must divide kPackageSize exactly: 200 MiB / 64 KiB = 3200 pieces. A remainder would be dropped
// from the count, and the body would fall short of the announced length.
constexpr std::size_t kPiece = 64u << 10;
constexpr double kGoal = 1.5;

// Piece `i` of the package: deterministic, not compressible.
std::string piece(std::size_t i) {
  std::string out(kPiece, '\0');
  // The `+ 1` keeps piece 0 from starting at zero, a state the xorshift steps below can never
  // leave, which would make the piece all zero bytes.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
  for (std::size_t k = 0; k < kPiece; k += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Low byte first by shifting, so the bytes don't depend on the machine's byte order.
    for (std::size_t b = 0; b < 8; ++b) out[k + b] = static_cast<char>(x >> (8 * b));
  }
  return out;
}

// Resident memory at this moment, from the second field of statm, which counts pages.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The high-water mark of the whole process since it started; it never falls, so it still holds the
// download's peak when read afterwards.
double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

}  // namespace

int main() {
  // Server and client share this process, so a write to a connection the other end has closed must
  // return an error instead of killing the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0) return 2;
  using namespace parlour;

  constexpr std::size_t pieces = kPackageSize / kPiece;
  crypto_generichash_state hash;
  // Unkeyed BLAKE2b with a 64-byte result, fed piece by piece so the package is never held whole;
  // the length must match the one given to the final call.
  crypto_generichash_init(&hash, nullptr, 0, 64);
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::string p = piece(i);
    crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(p.data()), p.size());
  }
  unsigned char digest[64];
  crypto_generichash_final(&hash, digest, sizeof digest);
  const test::TestSigner signer;

  test::HttpsServer server;
  test::Response response;
  response.announced_length = kPackageSize;
  // Regenerates the bytes hashed above on demand; nullopt past piece 3199 ends the body.
  response.body_source = [](std::size_t i) -> std::optional<std::string> {
    if (i >= pieces) return std::nullopt;
    return piece(i);
  };
  server.route("/p.exe", response);

  updater::AvailableUpdate update;
  update.version = "3.2.0";
  update.download_url = *url::parse(server.url("pkg.parlour.test", "/p.exe"));
  // The signed version has to equal `update.version`, since a signed version is required below.
  update.signature = signer.sign_digest(digest, "3.2.0");
  update.settings.pubkey = signer.pubkey();
  update.settings.require_signed_version = true;
  const std::string ca = test::test_pki().ca_cert;
  // curl's HOST:PORT:ADDRESS form: the name leads to loopback without DNS, while the URL keeps the
  // host name for the certificate check.
  const std::string resolve = "pkg.parlour.test:" + std::to_string(server.port()) + ":127.0.0.1";
  update.configure_client_hook = std::make_shared<const updater::ConfigureClientHook>(
      [ca, resolve](updater::HttpClientSettings& s) {
        s.ca_file = ca;
        s.resolve = {resolve};
      });

  // Taken after hashing and server setup, so what they hold is not charged to the download.
  const double before = resident_mib();
  const auto start = std::chrono::steady_clock::now();
  auto result = updater::download_package(update);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = peak_mib();
  if (!result || result->size() != kPackageSize) {
    std::printf("download_bench: download failed: %s\n", result ? "wrong size" : result.error().message().c_str());
    return 1;
  }
  const double package_mib = static_cast<double>(kPackageSize) / (1 << 20);
  // With 20 MiB before and a peak of 270 MiB, this is 250 / 200 = 1.25, within the goal.
  const double ratio = (peak - before) / package_mib;
  std::printf("download_bench: %.0f MiB package in %.2f s, peak memory above start %.1f MiB\n", package_mib, seconds,
              peak - before);
  std::printf("download_bench: peak memory / package size = %.2f (goal <= %.2f: %s)\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "missed");
  curl_global_cleanup();
  // A missed goal is only printed; the exit code reports failures to run.
  return 0;
}
