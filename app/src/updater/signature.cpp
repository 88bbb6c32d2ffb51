/*
 * Decides whether a package may be installed by checking its minisign signature against the
 * configured key. The package check decodes key and signature from Base64 to text, cuts fixed-size
 * fields out of that text, verifies two Ed25519 signatures and then compares the version in the
 * trusted comment with the announced one. The first step that fails ends the check and its error
 * is returned, so the order of the steps also fixes which message is seen. Apart from the one-time
 * libsodium start, the functions keep no state between calls.
 */
#include "updater/signature.hpp"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "common/base64_symbol.hpp"
#include "updater/checker.hpp"
#include "updater/version.hpp"

namespace parlour::updater {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

std::string invalid_symbol_text(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol_text(unsigned char c, std::size_t offset, int value) {
  // The symbol is always an ASCII alphabet character here, so it is shown as
  // itself; the byte is "0x" and two hex digits, the value ten wide in binary.
  char hex[8];
  // The width of four counts the "0x", so 'R' gives "0x52", which fits the buffer with its NUL.
  std::snprintf(hex, sizeof hex, "%#4x", static_cast<unsigned>(c));
  std::string bits = "0b";
  // Eight digits, highest bit first: 17 becomes "0b00010001".
  for (int bit = 7; bit >= 0; --bit) bits += ((value >> bit) & 1) != 0 ? '1' : '0';
  std::string shown = c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  return std::string("Invalid last symbol ") + hex + " ('" + shown + "') at offset " + std::to_string(offset) +
         ", decoded as " + bits + ".";
}

// The text split into lines at LF, a CR just before the LF dropped; a final
// LF ends the last line and does not start another.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
  // The views point into `text`, so the lines must not outlive it. Reading stops after `wanted`
  // lines, and whatever follows them is ignored.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size() && lines.size() < wanted) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      // A last line without LF keeps a trailing CR, which the Base64 decoder would then reject.
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = lf + 1;
  }
  return lines;
}

UpdaterError rejected(std::string_view text) { return UpdaterError::SignatureRejected(std::string(text)); }

// A Base64 line inside minisign data that must hold exactly `size` bytes.
std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  // The decoder's own message is dropped here; callers report one encoding error for bad symbols
  // and wrong length alike.
  if (!bytes.ok() || bytes->size() != size) return std::nullopt;
  return std::move(bytes).value();
}

// Needs at least two bytes; the callers have checked the exact length before.
bool is_ed_algorithm(std::string_view bytes) { return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D'); }

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // `bytes` must hold at least N bytes, since the loop indexes without a check.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
}

void ensure_sodium() {
  // main initialises libsodium before any thread starts; this keeps the
  // functions usable on their own (tests, tools). Repeated calls are cheap.
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

UpdaterResult<std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  // Symbols outside the alphabet first, then misplaced padding: "=" may only
  // form the run at the very end.
  std::optional<std::size_t> first_pad;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Only the first "=" is kept, because it is the one named if a symbol follows it.
      if (!first_pad) first_pad = i;
    } else if (base64_symbol_value(c) < 0) {
      return UpdaterError::Base64Invalid(invalid_symbol_text(c, i));
    } else if (first_pad) {
      // A valid symbol after padding blames the padding: "QQ=A" reports symbol 61 at offset 2. In
      // "QQ=!" the foreign symbol is reported instead, 33 at offset 3.
      return UpdaterError::Base64Invalid(invalid_symbol_text('=', *first_pad));
    }
  }
  const std::size_t body = first_pad.value_or(n);
  const std::size_t pad = n - body;
  const std::size_t rem = body % 4;
  // One leftover symbol carries six bits, too few for a byte. This comes before the padding test,
  // so "A===" is reported as a bad length of 4, padding included.
  if (rem == 1) return UpdaterError::Base64Invalid("Invalid input length: " + std::to_string(n));
  // Two leftover symbols need two "=" and three need one; a complete group allows none.
  const std::size_t expected_pad = rem == 0 ? 0 : 4 - rem;
  if (pad != expected_pad) return UpdaterError::Base64Invalid("Invalid padding");
  if (rem != 0) {
    const auto last = static_cast<unsigned char>(text[body - 1]);
    const int value = base64_symbol_value(last);
    // Two leftover symbols hold 12 bits for one byte, leaving 4 spare; three hold 18 bits for two
    // bytes, leaving 2. Spare bits must be zero, so that each byte string has just one accepted
    // spelling: "QQ==" passes, while "QR==" fails because R is 17 and 17 & 0x0F is 1.
    const int spare_mask = rem == 2 ? 0x0F : 0x03;
    if ((value & spare_mask) != 0) {
      return UpdaterError::Base64Invalid(invalid_last_symbol_text(last, body - 1, value));
    }
  }

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Old bits are shifted out of the top of the accumulator. That does no harm, as fewer than
    // eight bits are still pending before each shift.
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end fails
    // without reading past the input.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone does not rule out overlong or too large values: E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

UpdaterResult<std::string> decode_base64_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes.ok()) return std::move(bytes).error();
  if (!is_valid_utf8(*bytes)) return UpdaterError::SignatureNotText(text);
  return bytes;
}

UpdaterResult<MinisignPublicKey> read_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text, 2);
  if (lines.size() < 2) return rejected(kMinisignInvalidEncoding);
  // The first line is a free comment and is not looked at. The 42 bytes are 2 for the algorithm, 8
  // for the key id and 32 for the key.
  const auto bytes = decode_exact(lines[1], 42);
  if (!bytes) return rejected(kMinisignInvalidEncoding);
  if (!is_ed_algorithm(*bytes)) return rejected(kMinisignUnsupportedAlgorithm);
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

UpdaterResult<MinisignSignature> read_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text, 4);
  if (lines.size() < 4) return rejected(kMinisignInvalidEncoding);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  const auto sig = decode_exact(lines[1], 74);
  if (!sig) return rejected(kMinisignInvalidEncoding);
  if (!lines[2].starts_with(kTrustedCommentPrefix)) return rejected(kMinisignInvalidEncoding);
  const auto global = decode_exact(lines[3], 64);
  if (!global) return rejected(kMinisignInvalidEncoding);
  // Tested after the layout of all four lines, so a malformed file is reported as bad encoding
  // even if its algorithm is unknown too.
  if (!is_ed_algorithm(*sig)) return rejected(kMinisignUnsupportedAlgorithm);

  MinisignSignature out;
  out.prehashed = (*sig)[1] == 'D';
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it. The copy
  // frees the result from `file_text`.
  out.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  copy_into(out.global_signature, *global);
  return out;
}

UpdaterResult<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> data, bool allow_legacy) {
  ensure_sodium();
  // Comparing ids first gives a wrong key its own message instead of a plain verification failure.
  if (signature.key_id != key.key_id) return rejected(kMinisignKeyMismatch);
  if (!signature.prehashed && !allow_legacy) return rejected(kMinisignUnexpectedAlgorithm);

  static const std::uint8_t empty = 0;
  // An empty span may have a null data pointer, so a valid address is passed along with length
  // zero.
  const std::uint8_t* bytes = data.empty() ? &empty : data.data();
  int verified;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // No key is passed, so this is plain BLAKE2b with 64 bytes of output. The digest then takes
    // the place of the package as the signed message.
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (verified != 0) return rejected(kMinisignVerificationFailed);

  // The global signature covers the 64 signature bytes followed by the trusted comment. This ties
  // the comment to this very signature, so a comment taken from another release does not verify.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return rejected(kMinisignVerificationFailed);
  }
  return {};
}

UpdaterResult<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                         bool require_signed_version) {
  // Stays empty when there is no version field, which differs from a field with an empty value.
  std::optional<std::string_view> signed_version;
  std::size_t pos = 0;
  while (true) {
    const std::size_t tab = trusted_comment.find('\t', pos);
    // The comment is read as tab-separated fields, and the first one starting with "version:"
    // wins. In "timestamp:1\tversion:1.2.0" the tab is at 11, the next piece starts at 12 and
    // yields "1.2.0". After a trailing tab the last piece is empty and the loop ends.
    const std::string_view piece = trusted_comment.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
    if (piece.starts_with(kVersionField)) {
      signed_version = piece.substr(kVersionField.size());
      break;
    }
    if (tab == std::string_view::npos) break;
    pos = tab + 1;
  }
  if (!signed_version) {
    if (require_signed_version) return UpdaterError::SignedVersionAbsent();
    return {};
  }

  const auto signed_parsed = parse_release_version(*signed_version);
  const auto announced_parsed = parse_release_version(announced_version);
  // Parsed versions are compared when both texts parse; if either does not, the texts must be
  // identical.
  const bool same = signed_parsed.ok() && announced_parsed.ok() ? *signed_parsed == *announced_parsed
                                                                : *signed_version == announced_version;
  if (!same) return UpdaterError::SignedVersionDiffers(*signed_version, announced_version);
  return {};
}

UpdaterResult<void> verify_package_signature(const SignatureCheck& check, std::span<const std::uint8_t> package) {
  // The key is decoded and read before the signature, so a faulty `pubkey` setting is reported
  // first when both are bad.
  auto key_text = decode_base64_text(check.pubkey);
  if (!key_text.ok()) return std::move(key_text).error();
  auto key = read_public_key(*key_text);
  if (!key.ok()) return std::move(key).error();
  auto signature_text = decode_base64_text(check.signature);
  if (!signature_text.ok()) return std::move(signature_text).error();
  auto signature = read_signature(*signature_text);
  if (!signature.ok()) return std::move(signature).error();
  // Legacy signatures are allowed. The trusted comment is authenticated here,
  // before the signed version is read from it.
  auto verified = verify_minisign(*key, *signature, package, /*allow_legacy=*/true);
  if (!verified.ok()) return verified;
  return check_signed_version(signature->trusted_comment, check.version, check.require_signed_version);
}

UpdaterResult<void> verify_package_signature(const AvailableUpdate& update, std::span<const std::uint8_t> package) {
  // The check holds views into `update`, which outlives the call.
  return verify_package_signature(
      SignatureCheck{update.settings.pubkey, update.signature, update.version, update.settings.require_signed_version},
      package);
}

}  // namespace parlour::updater
