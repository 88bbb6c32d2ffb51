// The one error kind of the updater operations. Each case has exactly one
// message text, which is what the page receives unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace parlour::updater {

class UpdaterError {
 public:
  enum class Kind {
    // Raised on the update road.
    NoEndpoints,
    IoFailure,
    JsonFailure,
    NoValidRelease,
    ExtractPathUnknown,
    EndpointUrlInvalid,
    HttpClientFailure,
    FallbackKeysMissing,
    DownloadFailed,
    SignatureRejected,
    Base64Invalid,
    SignatureNotText,
    ArchiveFailure,
    InstallerNotInArchive,
    UnknownPackageFormat,
    SignedVersionDiffers,
    SignedVersionAbsent,
    // Declared, never produced by this program.
    VersionSyntax,
    ArchUnsupported,
    OsUnsupported,
    TargetKeyMissing,
    TempDirOnOtherMount,
    RestoreFailed,
    TempDirFailed,
    AuthDenied,
    DebPackageFailed,
    SystemPackageFailed,
    HttpRequestInvalid,
    HeaderValueInvalid,
    HeaderNameInvalid,
    DateFormatFailed,
    EndpointNotSecure,
    ShellFailure,
  };

  // One factory per case. Pass-through cases take the nested component's
  // text, which becomes the message unchanged.
  static UpdaterError NoEndpoints();
  static UpdaterError IoFailure(std::string io_text);
  static UpdaterError JsonFailure(std::string json_text);
  static UpdaterError NoValidRelease();
  static UpdaterError ExtractPathUnknown();
  static UpdaterError EndpointUrlInvalid(std::string url_text);
  static UpdaterError HttpClientFailure(std::string http_text);
  // The target keys in the order they were tried.
  static UpdaterError FallbackKeysMissing(const std::vector<std::string>& keys);
  // `text` is the inner text, e.g. download_status_text(404); the message
  // wraps it in backticks.
  static UpdaterError DownloadFailed(const std::string& text);
  static UpdaterError SignatureRejected(std::string verifier_text);
  static UpdaterError Base64Invalid(std::string decoder_text);
  // `base64` is the text that failed to decode, exactly as passed in.
  static UpdaterError SignatureNotText(std::string_view base64);
  static UpdaterError ArchiveFailure(std::string zip_text);
  static UpdaterError InstallerNotInArchive();
  static UpdaterError UnknownPackageFormat();
  static UpdaterError SignedVersionDiffers(std::string_view signed_version,
                                           std::string_view announced_version);
  static UpdaterError SignedVersionAbsent();
  static UpdaterError VersionSyntax(std::string parser_text);
  static UpdaterError ArchUnsupported();
  static UpdaterError OsUnsupported();
  static UpdaterError TargetKeyMissing(std::string_view key);
  static UpdaterError TempDirOnOtherMount();
  static UpdaterError RestoreFailed(std::string_view path);
  static UpdaterError TempDirFailed();
  static UpdaterError AuthDenied();
  static UpdaterError DebPackageFailed();
  static UpdaterError SystemPackageFailed();
  static UpdaterError HttpRequestInvalid(std::string request_text);
  static UpdaterError HeaderValueInvalid();
  static UpdaterError HeaderNameInvalid();
  static UpdaterError DateFormatFailed();
  static UpdaterError EndpointNotSecure();
  static UpdaterError ShellFailure(std::string shell_text);

  Kind kind() const { return kind_; }
  // The message text. Never fails, no side effects.
  const std::string& message() const { return text_; }

 private:
  UpdaterError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// A value or an UpdaterError.
template <class T>
using UpdaterResult = Result<T, UpdaterError>;

// ---- Helpers that compose the texts of nested errors ----

// `text` in double quotes, with a backslash before each `"` and `\`.
std::string quote_text(std::string_view text);

// An operating-system error: "<system message> (os error <code>)".
std::string os_error_text(int code);

// A failure to create a temporary folder or file: "<error> at path <quoted path>".
std::string at_path_text(std::string_view error_text, std::string_view path);

// The list of target keys for FallbackKeysMissing: ["a", "b"].
std::string target_key_list(const std::vector<std::string>& keys);

// The standard reason phrase of an HTTP status, or nothing.
std::optional<std::string_view> http_reason_phrase(int code);
// "404 Not Found"; "599 <unknown status code>".
std::string http_status_text(int code);
// "Download request failed with status: 404 Not Found".
std::string download_status_text(int code);

// The HTTP client's kind texts.
inline constexpr std::string_view kHttpBuilderError = "builder error";
inline constexpr std::string_view kHttpSendError = "error sending request";
inline constexpr std::string_view kHttpRedirectError = "error following redirect";
inline constexpr std::string_view kHttpDecodeError = "error decoding response body";

// "<kind> for url (<url>)", or the kind alone without a URL. The address is
// shown without its user information.
std::string http_client_text(std::string_view kind, std::optional<std::string_view> url = std::nullopt);

// An address as an error text shows it: without a user name and password
// (a parsed address is serialised again, other text loses the part before
// the authority's last "@").
std::string address_for_text(std::string_view address);

// A size as error texts give it: "1 GiB", "64 KiB", or "<n> bytes" when it
// is no whole number of KiB, MiB or GiB.
std::string size_text(std::uint64_t bytes);

}  // namespace parlour::updater
