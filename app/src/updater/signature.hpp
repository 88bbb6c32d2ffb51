// Package signature check: minisign signatures (Ed25519, with the pre-hashed
// "ED" form over a BLAKE2b-512 digest and the legacy "Ed" form over the bytes
// themselves), and the version that the signature's trusted comment names.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.hpp"

namespace parlour::updater {

struct AvailableUpdate;

// The verifier's texts, which reach the page unchanged.
inline constexpr std::string_view kMinisignInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kMinisignUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignKeyMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

// Strict standard Base64 (RFC 4648): required padding, zero spare bits, no
// white space. The error is Base64Invalid with the decoder's text.
UpdaterResult<std::string> decode_base64(std::string_view text);

// decode_base64, then the bytes must be UTF-8; otherwise SignatureNotText
// naming `text`.
UpdaterResult<std::string> decode_base64_text(std::string_view text);

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
// NUL is valid.
bool is_valid_utf8(std::string_view bytes);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signed over BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a minisign public-key file. Errors are SignatureRejected.
UpdaterResult<MinisignPublicKey> read_public_key(std::string_view file_text);

// Reads the text of a minisign signature file. Errors are SignatureRejected.
UpdaterResult<MinisignSignature> read_signature(std::string_view file_text);

// Verifies `data` and the trusted comment. Errors are SignatureRejected.
UpdaterResult<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> data, bool allow_legacy);

// The version named in the trusted comment must be the announced one.
UpdaterResult<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                         bool require_signed_version);

// What the check reads of the update being installed.
struct SignatureCheck {
  std::string_view pubkey;     // Base64 of the public-key file (settings)
  std::string_view signature;  // Base64 of the signature file (update)
  std::string_view version;    // announced version text (update)
  bool require_signed_version = true;
};

// Decides whether `package` may be installed: the signature over it and over
// the trusted comment must verify with the configured key, and the signed
// version must match. Reads only its inputs.
UpdaterResult<void> verify_package_signature(const SignatureCheck& check, std::span<const std::uint8_t> package);

// The same for an update found by the check: its settings' `pubkey` and
// `requireSignedVersion`, its signature text and its version.
UpdaterResult<void> verify_package_signature(const AvailableUpdate& update, std::span<const std::uint8_t> package);

}  // namespace parlour::updater
