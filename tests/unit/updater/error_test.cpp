/*
 * Pins the exact text that the updater's error values show, from HTTP status lines and system
 * error strings to whole sentences built around a version, a key or a signature. Small text
 * helpers make a fragment, a factory function on UpdaterError takes it in, and message() is then
 * compared, mostly as a whole string, so a change of wording, quoting or backticks fails here. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "updater/error.hpp"

namespace parlour::updater {
namespace {

// A code for which the function has no phrase, here 599 and 306, must still give a usable text:
// the number followed by a fixed placeholder.
TEST(UpdaterErrorText, StatusTexts) {
  struct Case {
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {599, "599 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {451, "451 Unavailable For Legal Reasons"},
      {511, "511 Network Authentication Required"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.code), c.text);
  auto error = UpdaterError::DownloadFailed(download_status_text(404));
  EXPECT_EQ(error.kind(), UpdaterError::Kind::DownloadFailed);
  EXPECT_EQ(error.message(), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(UpdaterError::DownloadFailed(download_status_text(599)).message(),
            "`Download request failed with status: 599 <unknown status code>`");
}

TEST(UpdaterErrorText, FallbackKeyList) {
  EXPECT_EQ(UpdaterError::FallbackKeysMissing({"windows-x86_64-nsis", "windows-x86_64"}).message(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
  // A quote or backslash inside a key gets a backslash in front, so a"b is listed as "a\"b" and
  // the end of each key stays clear.
  EXPECT_EQ(target_key_list({"a\"b", "c\\d"}), R"(["a\"b", "c\\d"])");
  EXPECT_EQ(target_key_list({}), "[]");
}

TEST(UpdaterErrorText, OsAndPathTexts) {
  // strerror supplies the platform's own wording, so only the suffix is spelled out; 2 and 13 are
  // the Linux values of these constants.
  EXPECT_EQ(os_error_text(ENOENT), std::string(std::strerror(ENOENT)) + " (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), std::string(std::strerror(EACCES)) + " (os error 13)");
  EXPECT_EQ(at_path_text(os_error_text(ENOENT), R"(/tmp/a "b"\c)"),
            std::string(std::strerror(ENOENT)) + R"( (os error 2) at path "/tmp/a \"b\"\\c")");
  EXPECT_EQ(UpdaterError::IoFailure(os_error_text(ENOENT)).message(), os_error_text(ENOENT));
}

TEST(UpdaterErrorText, ComposedCases) {
  EXPECT_EQ(UpdaterError::SignedVersionDiffers("3.2.0", "3.2.1").message(),
            "The update was signed for version 3.2.0 but the update endpoint announced version 3.2.1. The endpoint "
            "response may have been tampered with to force installing a different release.");
  EXPECT_EQ(UpdaterError::TargetKeyMissing("beta").message(),
            "the platform `beta` was not found in the response `platforms` object");
  EXPECT_EQ(http_client_text(kHttpSendError, "https://u.example/parlour/?action=updater&target=windows"),
            "error sending request for url (https://u.example/parlour/?action=updater&target=windows)");
  EXPECT_EQ(http_client_text(kHttpDecodeError), "error decoding response body");
  // Decodes to the single byte 0xff, which cannot occur in UTF-8: valid Base64, but not text.
  const std::string b64 = "/w==";
  const std::string not_text = UpdaterError::SignatureNotText(b64).message();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The wording after the prefix stays free, apart from the word looked for below.
  EXPECT_EQ(not_text.rfind("The signature " + b64 + " ", 0), 0u) << not_text;
  EXPECT_NE(not_text.find("Base64"), std::string::npos);
}

TEST(UpdaterErrorText, PassThroughAddsNothing) {
  const std::string inner = "inner text";
  // These kinds carry a text that was already complete when it reached them, so a prefix added by
  // one of the factories would fail here.
  for (const auto& e : {UpdaterError::JsonFailure(inner), UpdaterError::EndpointUrlInvalid(inner),
                        UpdaterError::HttpClientFailure(inner), UpdaterError::SignatureRejected(inner),
                        UpdaterError::Base64Invalid(inner), UpdaterError::ArchiveFailure(inner),
                        UpdaterError::VersionSyntax(inner), UpdaterError::HttpRequestInvalid(inner),
                        UpdaterError::ShellFailure(inner), UpdaterError::IoFailure(inner)}) {
    EXPECT_EQ(e.message(), inner);
  }
}

}  // namespace
}  // namespace parlour::updater
