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

TEST(UpdaterErrorText, AddressesAreShownWithoutTheirCredentials) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"https://alice:s3cret@u.example/p?q=1", "https://u.example/p?q=1"},
      {"https://alice@u.example:8443/p", "https://u.example:8443/p"},
      {"http://:pw@u.example/", "http://u.example/"},
      {"https://u.example/a@b?c@d", "https://u.example/a@b?c@d"},
      // Text that does not parse loses what an address's user information would be.
      {"https://alice:s3cret@u.example:99999/p", "https://u.example:99999/p"},
      {"https://a@b:s3cret@u.example:x/p@q", "https://u.example:x/p@q"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(address_for_text(c.address), c.shown);
    EXPECT_EQ(http_client_text(kHttpSendError, c.address), "error sending request for url (" + c.shown + ")");
  }
}

TEST(UpdaterErrorText, SizesInTheLargestWholeUnit) {
  EXPECT_EQ(size_text(std::uint64_t{1} << 30), "1 GiB");
  EXPECT_EQ(size_text(std::uint64_t{1} << 20), "1 MiB");
  EXPECT_EQ(size_text(std::uint64_t{64} << 10), "64 KiB");
  EXPECT_EQ(size_text(3 * (std::uint64_t{1} << 30) / 2), "1536 MiB");
  EXPECT_EQ(size_text(299999), "299999 bytes");
  EXPECT_EQ(size_text(1), "1 byte");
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
