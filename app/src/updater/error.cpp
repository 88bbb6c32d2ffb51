#include "updater/error.hpp"

#include <algorithm>
#include <cstring>

#include "url/url.hpp"

namespace parlour::updater {

namespace {

using K = UpdaterError::Kind;

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); accept either.
[[maybe_unused]] const char* strerror_pick(const char* gnu_result, const char*) { return gnu_result; }
// Overload resolution on the return type of strerror_r picks the matching form, so no platform
// macro is needed. The unchosen overload goes uncalled, hence maybe_unused. A non-zero result
// becomes null, which the caller replaces with a general text.
[[maybe_unused]] const char* strerror_pick(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

UpdaterError UpdaterError::NoEndpoints() {
  return {K::NoEndpoints, "Updater does not have any endpoints set."};
}
UpdaterError UpdaterError::IoFailure(std::string io_text) { return {K::IoFailure, std::move(io_text)}; }
// Used for values of the wrong type and missing fields too, not only for JSON syntax; the text
// must say which.
UpdaterError UpdaterError::JsonFailure(std::string json_text) { return {K::JsonFailure, std::move(json_text)}; }
// check_for_release returns this when no endpoint gave a description and none left a more specific
// error.
UpdaterError UpdaterError::NoValidRelease() {
  return {K::NoValidRelease, "Could not fetch a valid release JSON from the remote"};
}
UpdaterError UpdaterError::ExtractPathUnknown() {
  return {K::ExtractPathUnknown, "Failed to determine updater package extract path."};
}
// The message is only the given text, with nothing to say which endpoint it was.
UpdaterError UpdaterError::EndpointUrlInvalid(std::string url_text) {
  return {K::EndpointUrlInvalid, std::move(url_text)};
}
// Takes finished text; the callers word it with http_client_text, which can add the address.
UpdaterError UpdaterError::HttpClientFailure(std::string http_text) {
  return {K::HttpClientFailure, std::move(http_text)};
}
// The keys appear as a quoted list inside backticks: for a and b the message has `["a", "b"]`.
UpdaterError UpdaterError::FallbackKeysMissing(const std::vector<std::string>& keys) {
  return {K::FallbackKeysMissing, "None of the fallback platforms `" + target_key_list(keys) +
                                      "` were found in the response `platforms` object"};
}
// The backticks enclose the whole text, so a 404 reads "`Download request failed with status: 404
// Not Found`".
UpdaterError UpdaterError::DownloadFailed(const std::string& text) {
  return {K::DownloadFailed, "`" + text + "`"};
}
UpdaterError UpdaterError::SignatureRejected(std::string verifier_text) {
  return {K::SignatureRejected, std::move(verifier_text)};
}
UpdaterError UpdaterError::Base64Invalid(std::string decoder_text) {
  return {K::Base64Invalid, std::move(decoder_text)};
}
// `base64` goes into the message in full and unquoted, so a long signature gives an equally long
// message.
UpdaterError UpdaterError::SignatureNotText(std::string_view base64) {
  std::string text = "The signature ";
  text += base64;
  text +=
      " could not be decoded, please check that it is a valid Base64 string. The signature must be the "
      "contents of the signature file written by the packaging tool, passed as a string.";
  return {K::SignatureNotText, std::move(text)};
}
UpdaterError UpdaterError::ArchiveFailure(std::string zip_text) { return {K::ArchiveFailure, std::move(zip_text)}; }
UpdaterError UpdaterError::InstallerNotInArchive() {
  return {K::InstallerNotInArchive, "binary for the current target not found in the archive"};
}
UpdaterError UpdaterError::UnknownPackageFormat() {
  return {K::UnknownPackageFormat, "invalid updater binary format"};
}
// Both parameters have the same type, so swapped arguments would compile and reverse the meaning
// of the message. The signed version comes first, then the announced one.
UpdaterError UpdaterError::SignedVersionDiffers(std::string_view signed_version,
                                                std::string_view announced_version) {
  std::string text = "The update was signed for version ";
  text += signed_version;
  text += " but the update endpoint announced version ";
  text += announced_version;
  text += ". The endpoint response may have been tampered with to force installing a different release.";
  return {K::SignedVersionDiffers, std::move(text)};
}
// For a signature that names no version at all; one that names a different version is
// SignedVersionDiffers.
UpdaterError UpdaterError::SignedVersionAbsent() {
  return {K::SignedVersionAbsent,
          "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
          "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."};
}
UpdaterError UpdaterError::VersionSyntax(std::string parser_text) {
  return {K::VersionSyntax, std::move(parser_text)};
}
UpdaterError UpdaterError::ArchUnsupported() {
  return {K::ArchUnsupported,
          "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`."};
}
UpdaterError UpdaterError::OsUnsupported() {
  return {K::OsUnsupported, "Unsupported OS, expected one of `linux`, `darwin` or `windows`."};
}
// Names the single key that was looked up, between backticks and without escaping.
// FallbackKeysMissing is the counterpart for several keys.
UpdaterError UpdaterError::TargetKeyMissing(std::string_view key) {
  std::string text = "the platform `";
  text += key;
  text += "` was not found in the response `platforms` object";
  return {K::TargetKeyMissing, std::move(text)};
}
UpdaterError UpdaterError::TempDirOnOtherMount() {
  return {K::TempDirOnOtherMount, "temp directory is not on the same mount point as the app"};
}
// `path` tells the user where the previous app can still be found, so it has to be the place it
// was really left. It ends the sentence as given, without the quotes that at_path_text adds.
UpdaterError UpdaterError::RestoreFailed(std::string_view path) {
  std::string text = "failed to install the update and to restore the previous app, which was left at ";
  text += path;
  return {K::RestoreFailed, std::move(text)};
}
UpdaterError UpdaterError::TempDirFailed() { return {K::TempDirFailed, "failed to create temporary directory"}; }
UpdaterError UpdaterError::AuthDenied() { return {K::AuthDenied, "Authentication failed or was cancelled"}; }
UpdaterError UpdaterError::DebPackageFailed() { return {K::DebPackageFailed, "Failed to install .deb package"}; }
UpdaterError UpdaterError::SystemPackageFailed() { return {K::SystemPackageFailed, "Failed to install package"}; }
UpdaterError UpdaterError::HttpRequestInvalid(std::string request_text) {
  return {K::HttpRequestInvalid, std::move(request_text)};
}
UpdaterError UpdaterError::HeaderValueInvalid() { return {K::HeaderValueInvalid, "failed to parse header value"}; }
UpdaterError UpdaterError::HeaderNameInvalid() { return {K::HeaderNameInvalid, "invalid HTTP header name"}; }
UpdaterError UpdaterError::DateFormatFailed() { return {K::DateFormatFailed, "Failed to format date"}; }
UpdaterError UpdaterError::EndpointNotSecure() {
  return {K::EndpointNotSecure, "The configured updater endpoint must use a secure protocol like `https`."};
}
UpdaterError UpdaterError::ShellFailure(std::string shell_text) { return {K::ShellFailure, std::move(shell_text)}; }

// Puts the text in double quotes, with a backslash before each quote and backslash, so the end of
// the quoted part stays unambiguous: C:\a becomes "C:\\a". Other characters, line breaks included,
// pass unchanged. Empty text gives "".
std::string quote_text(std::string_view text) {
  std::string out;
  // Room for the two outer quotes only; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Words a system error number with the number at the end, so it can be identified even when the
// text is localised or unknown. On Linux, code 2 gives "No such file or directory (os error 2)" in
// the default locale.
std::string os_error_text(int code) {
  char buffer[256] = {};
  // strerror_r is used because plain strerror may share one buffer between threads. The result can
  // point into `buffer` or at a constant string, so read the returned pointer, not the buffer.
  const char* message = strerror_pick(strerror_r(code, buffer, sizeof buffer), buffer);
  // Covers both a failed lookup, which gives null, and an empty text. The message is copied into
  // the string here, while `buffer` is still alive.
  std::string text = message != nullptr && *message != '\0' ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

// Appends the quoted path to an error text: "denied" and /opt/app give: denied at path "/opt/app".
std::string at_path_text(std::string_view error_text, std::string_view path) {
  std::string text(error_text);
  text += " at path ";
  text += quote_text(path);
  return text;
}

// Writes the keys in the order given, separated by a comma and a blank; an empty list gives "[]".
std::string target_key_list(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The separator goes before every key but the first, so none is left at the end.
    if (i != 0) text += ", ";
    text += quote_text(keys[i]);
  }
  text += ']';
  return text;
}

// Looks up the standard phrase for a status code. The views point at string literals, so they stay
// valid for the whole run. Codes without an entry, such as 306 or 599, give nothing, and the
// caller chooses the substitute.
std::optional<std::string_view> http_reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// The number always comes first, so an unlisted code can still be recognised: 404 gives "404 Not
// Found", 299 gives "299 <unknown status code>".
std::string http_status_text(int code) {
  std::string text = std::to_string(code);
  text += ' ';
  auto phrase = http_reason_phrase(code);
  text += phrase ? *phrase : std::string_view("<unknown status code>");
  return text;
}

// The sentence without backticks; DownloadFailed adds those.
std::string download_status_text(int code) {
  return "Download request failed with status: " + http_status_text(code);
}

std::string http_client_text(std::string_view kind, std::optional<std::string_view> url) {
  std::string text(kind);
  if (url) {
    text += " for url (";
    text += address_for_text(*url);
    text += ')';
  }
  return text;
}

std::string address_for_text(std::string_view address) {
  if (auto parsed = url::parse(address)) {
    if (parsed->username.empty() && parsed->password.empty()) return std::string(address);
    parsed->username.clear();
    parsed->password.clear();
    return parsed->href();
  }
  // Not an address, but it may still carry one's credentials: "x://user:pw@host".
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(address.find_first_of("/?#\\", authority), address.size());
  const std::size_t at = address.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::string text(address.substr(0, authority));
  text += address.substr(authority + at + 1);
  return text;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  for (const auto& [unit, name] : {std::pair{kKiB * kKiB * kKiB, " GiB"}, std::pair{kKiB * kKiB, " MiB"},
                                   std::pair{kKiB, " KiB"}}) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace parlour::updater
