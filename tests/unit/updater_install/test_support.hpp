// Helpers for the installer and signature tests: fixtures, an in-test
// minisign signer for mutations, throwaway folders, and ZIP archives built in
// memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace install_test {

std::string read_file(const std::filesystem::path& path);
std::string fixture(std::string_view name);
std::vector<std::uint8_t> bytes_of(std::string_view text);
std::span<const std::uint8_t> as_bytes(std::string_view text);
std::string base64(std::string_view bytes);

// Signs like `minisign -S`, from a fixed seed, so tests can make signature
// files with any trusted comment or algorithm.
class TestSigner {
 public:
  explicit TestSigner(std::uint8_t seed_byte, std::uint8_t id_byte = 0x42);
  std::string public_key_file() const;  // text of the public-key file
  std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;

 private:
  std::uint8_t pk_[32];
  std::uint8_t sk_[64];
  std::uint8_t id_[8];
};

// A new folder under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Every path below the folder, relative, sorted; folders end with "/".
  std::vector<std::string> tree() const;

 private:
  std::filesystem::path path_;
};

// Builds a ZIP archive in memory with libzip.
class ZipBuilder {
 public:
  ZipBuilder& file(const std::string& name, const std::string& content, bool compress = false);
  ZipBuilder& folder(const std::string& name);
  // An entry whose Unix mode says it is a symbolic link to `target`.
  ZipBuilder& symlink(const std::string& name, const std::string& target);
  // A regular-looking entry with an arbitrary Unix file type (e.g. S_IFIFO).
  ZipBuilder& special(const std::string& name, mode_t type);
  std::vector<std::uint8_t> build() const;

 private:
  struct Item {
    std::string name;
    std::string content;
    bool is_folder = false;
    bool compress = false;
    mode_t unix_mode = 0;
  };
  std::vector<Item> items_;
};

std::string to_string(std::span<const std::uint8_t> bytes);

}  // namespace install_test
