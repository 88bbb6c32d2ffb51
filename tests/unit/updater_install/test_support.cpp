/*
 * Builds the inputs for the updater tests and reads back their results. A signer derives its key
 * pair from a repeated seed byte and emits key and signature files in minisign's text layout, with
 * the base64 helper encoding the binary lines. The ZIP builder only queues entries; the archive is
 * produced when build() hands the queue to libzip and copies the result out of a memory source.
 * The temporary folder gives a test a private place to write and lists what ended up there.
 */
#include "test_support.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace install_test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string fixture(std::string_view name) {
  return read_file(std::filesystem::path(PARLOUR_INSTALL_FIXTURES) / std::string(name));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The result is a view into the caller's text, so that text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string to_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::string base64(std::string_view bytes) {
  // The length macro counts a trailing NUL: 42 input bytes need 56 characters, so the buffer
  // starts at 57 and is cut back to 56 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

TestSigner::TestSigner(std::uint8_t seed_byte, std::uint8_t id_byte) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure and several signers can coexist.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char seed[32];
  for (auto& b : seed) b = seed_byte;
  crypto_sign_seed_keypair(pk_, sk_, seed);
  // The default id_byte 0x42 gives the key id 42 43 44 45 46 47 48 49; the cast wraps values past
  // 0xFF.
  for (int i = 0; i < 8; ++i) id_[i] = static_cast<std::uint8_t>(id_byte + i);
}

std::string TestSigner::public_key_file() const {
  // Two tag bytes, eight id bytes and 32 key bytes make 42, which encode to 56 characters without
  // padding.
  std::string line = "Ed";
  line.append(reinterpret_cast<const char*>(id_), 8);
  line.append(reinterpret_cast<const char*>(pk_), 32);
  return "untrusted comment: minisign public key\n" + base64(line) + "\n";
}

std::string TestSigner::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  unsigned char sig[64];
  if (prehashed) {
    // In prehashed mode the signature covers the unkeyed 64-byte BLAKE2b digest of the data, not
    // the data itself.
    unsigned char digest[64];
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, 64, sk_);
  } else {
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk_);
  }
  // The tag tells a verifier which message was signed: "ED" for the digest, "Ed" for the raw data.
  // With id and signature the line is 74 bytes, or 100 base64 characters.
  std::string sig_line = prehashed ? "ED" : "Ed";
  sig_line.append(reinterpret_cast<const char*>(id_), 8);
  sig_line.append(reinterpret_cast<const char*>(sig), 64);

  // The second signature covers the first one followed by the trusted comment, which ties the two
  // together: editing the comment or swapping the signature invalidates it. The "trusted comment:
  // " label is not part of the signed bytes.
  std::string global_message(reinterpret_cast<const char*>(sig), 64);
  global_message += trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk_);
  return "untrusted comment: signature from test key\n" + base64(sig_line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlour-install-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so path_ can only be taken from the pattern
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::tree() const {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(path_); it != std::filesystem::end(it); ++it) {
    std::string rel = std::filesystem::relative(it->path(), path_).string();
    // is_directory follows links, so the second test keeps a link to a folder from being marked as
    // a folder.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& content, bool compress) {
  items_.push_back({name, content, false, compress, S_IFREG | 0644});
  return *this;
}

ZipBuilder& ZipBuilder::folder(const std::string& name) {
  items_.push_back({name, "", true, false, S_IFDIR | 0755});
  return *this;
}

ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
  items_.push_back({name, target, false, false, S_IFLNK | 0777});
  return *this;
}

ZipBuilder& ZipBuilder::special(const std::string& name, mode_t type) {
  items_.push_back({name, "", false, false, type | 0644});
  return *this;
}

std::vector<std::uint8_t> ZipBuilder::build() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target == nullptr) throw std::runtime_error("zip_source_buffer_create");
  zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open_from_source");
  // zip_close releases the archive's reference to the target. This extra one keeps the buffer
  // alive so that it can be read back, and zip_source_free drops it at the end.
  zip_source_keep(target);
  for (const Item& item : items_) {
    zip_int64_t index;
    if (item.is_folder) {
      index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip copies nothing here: the data must live until zip_close.
      zip_source_t* data = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
      index = zip_file_add(za, item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(za));
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), item.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
    // Unix hosts keep the file mode in the upper 16 bits of the external attributes. A symlink's
    // mode 0120777 is 0xA1FF, stored as 0xA1FF0000.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(item.unix_mode) << 16);
  }
  // The entries' contents are read and the archive written here, while items_ still holds the
  // strings the sources point to.
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(za));

  std::vector<std::uint8_t> out;
  if (zip_source_open(target) != 0) throw std::runtime_error("zip_source_open");
  std::uint8_t buffer[4096];
  zip_int64_t n;
  while ((n = zip_source_read(target, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  zip_source_close(target);
  zip_source_free(target);
  return out;
}

}  // namespace install_test
