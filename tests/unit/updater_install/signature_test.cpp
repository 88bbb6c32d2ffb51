/*
 * Checks update signatures from the inside out: Base64 and UTF-8 decoding, reading and verifying
 * minisign data, and last the match between signed and announced version. Many checks reduce a
 * result with outcome() to one text, so success and an exact error message are compared in the
 * same way. Keys and signatures come from fixture files, from edited copies of them, or from
 * TestSigner. verify_package_signature expects both files wrapped in a further Base64 layer around
 * their own Base64 lines. The order of its steps is tested too: the key is read before the
 * signature, and the version counts only after the signature has been verified.
 */
#include "updater/signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "test_support.hpp"
#include "updater/checker.hpp"

namespace parlour::updater {
namespace {

using install_test::as_bytes;
using install_test::base64;
using install_test::fixture;
using install_test::TestSigner;
using Kind = UpdaterError::Kind;

// Fits only the cases where the signed field reads 3.2.0 and 3.2.1 is announced. The version table
// further down builds its own text from each row.
const std::string kDiffers320vs321 =
    "The update was signed for version 3.2.0 but the update endpoint announced version 3.2.1. The endpoint "
    "response may have been tampered with to force installing a different release.";
const std::string kAbsent =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// The outcome as one comparable text: "ok" or the message.
template <class T>
std::string outcome(const UpdaterResult<T>& result) {
  // The error kind is not part of this text, so tests that depend on the kind check it separately.
  return result.ok() ? "ok" : result.error().message();
}

struct Base64Case {
  std::string input;
  std::string expected;  // decoded bytes, or the error text
  // A flag of its own is needed because the expected text may be empty for a success: the empty
  // input decodes to no bytes.
  bool ok;
};

TEST(Base64Decode, StrictStandardAlphabetWithTheDecodersTexts) {
  const std::vector<Base64Case> cases = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"+/+/", "\xfb\xff\xbf", true},
      {"QR==", "Invalid last symbol 0x52 ('R') at offset 1, decoded as 0b00010001.", false},
      {"QUJ=", "Invalid last symbol 0x4a ('J') at offset 2, decoded as 0b00001001.", false},
      {"QQ", "Invalid padding", false},
      {"QQ=", "Invalid padding", false},
      {"QQ===", "Invalid padding", false},
      {"QUJD====", "Invalid padding", false},
      {"QUI", "Invalid padding", false},
      {"Q", "Invalid input length: 1", false},
      {"QUJDR", "Invalid input length: 5", false},
      {"QQ==\n", "Invalid symbol 10, offset 4.", false},
      {"QQ== ", "Invalid symbol 32, offset 4.", false},
      {" QQ==", "Invalid symbol 32, offset 0.", false},
      {"QU\r\nJD", "Invalid symbol 13, offset 2.", false},
      {"QQ==QQ==", "Invalid symbol 61, offset 2.", false},
      {"=QQ=", "Invalid symbol 61, offset 0.", false},
      {"QU-D", "Invalid symbol 45, offset 2.", false},  // URL-safe alphabet
      {"QU_D", "Invalid symbol 95, offset 2.", false},
      {"\xc3\xa9QQ", "Invalid symbol 195, offset 0.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = decode_base64(c.input);
    ASSERT_EQ(result.ok(), c.ok) << outcome(result);
    if (c.ok) {
      EXPECT_EQ(*result, c.expected);
    } else {
      EXPECT_EQ(result.error().kind(), Kind::Base64Invalid);
      EXPECT_EQ(result.error().message(), c.expected);
    }
  }
}

TEST(Base64Decode, InvertsTheStandardEncoderForEveryLength) {
  // A fixed seed, so a failing length can be reproduced with the same bytes.
  std::mt19937 rng(7);
  // Lengths 0 to 199 go through all three remainders of a division by 3, and so through encodings
  // with no, one and two padding characters.
  for (std::size_t len = 0; len < 200; ++len) {
    std::string bytes(len, '\0');
    // The cast keeps the low eight bits, so NUL and bytes above 0x7F take part as well.
    for (auto& b : bytes) b = static_cast<char>(rng());
    const auto decoded = decode_base64(base64(bytes));
    ASSERT_TRUE(decoded.ok()) << len << ": " << outcome(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64DecodeText, DecodedBytesMustBeUtf8) {
  // The length 5 is given explicitly, because otherwise the string would end at the NUL. NUL is
  // valid UTF-8 and has to come through the decoder unchanged.
  EXPECT_EQ(*decode_base64_text(base64(std::string("a\0b\xc3\xa9", 5))), std::string("a\0b\xc3\xa9", 5));
  const auto not_text = decode_base64_text("/w==");  // 0xFF
  ASSERT_FALSE(not_text.ok());
  // The Base64 itself is correct here, so this is the text check failing and not the decoder. The
  // message quotes the encoded input, not the decoded byte.
  EXPECT_EQ(not_text.error().kind(), Kind::SignatureNotText);
  EXPECT_NE(not_text.error().message().find("The signature /w== could not be decoded"), std::string::npos)
      << not_text.error().message();
}

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  // The two rows around the upper limit are neighbours: F4 8F BF BF is U+10FFFF and passes, F4 90
  // 80 80 would be U+110000 and fails. Well-formed lead and continuation bytes are therefore not
  // enough; the resulting code point counts too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {std::string("\0", 1), true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xc0\x80", false},             // overlong NUL
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // surrogate
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xc3", false},                 // cut short
      {"\xe2\x82", false},
      {"\x80", false},                 // lone continuation
      {"\xff", false},
  };
  // PrintToString escapes the raw bytes, so a failing row stays readable in the log.
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

// ---- Fixtures made by the minisign tool ----

struct FixtureCase {
  std::string name;
  std::string pubkey_file;
  std::string signature_file;
  std::string package_file;
  std::string version;
  bool require_signed_version;
  // Either "ok" or the complete error message, as outcome() returns it.
  std::string expected;
};

TEST(VerifyPackageSignature, MinisignToolFixtures) {
  // The rows follow the order of the checks. A different key ID is reported as a key mismatch, a
  // matching key with the wrong bytes as a failed verification, and only a verified signature gets
  // as far as the version. Switching the requirement off excuses a missing version field, but a
  // field that is there must still match.
  const std::vector<FixtureCase> cases = {
      {"pre-hashed ED", "key.pub", "package.ed.minisig", "package.bin", "3.2.0", true, "ok"},
      {"legacy Ed", "key.pub", "package.legacy.minisig", "package.bin", "3.2.0", true, "ok"},
      {"announced with v", "key.pub", "package.ed.minisig", "package.bin", "v3.2.0", true, "ok"},
      {"empty package", "key.pub", "empty.ed.minisig", "empty.bin", "3.2.0", true, "ok"},
      {"another key's signature", "key.pub", "package.other.minisig", "package.bin", "3.2.0", true,
       std::string(kMinisignKeyMismatch)},
      {"another public key", "other.pub", "package.ed.minisig", "package.bin", "3.2.0", true,
       std::string(kMinisignKeyMismatch)},
      {"signature of the empty file", "key.pub", "empty.ed.minisig", "package.bin", "3.2.0", true,
       std::string(kMinisignVerificationFailed)},
      {"empty package against a real signature", "key.pub", "package.ed.minisig", "empty.bin", "3.2.0", true,
       std::string(kMinisignVerificationFailed)},
      {"announced differs", "key.pub", "package.ed.minisig", "package.bin", "3.2.1", true, kDiffers320vs321},
      {"legacy, announced differs", "key.pub", "package.legacy.minisig", "package.bin", "3.2.1", true,
       kDiffers320vs321},
      {"no version field, required", "key.pub", "package.noversion.minisig", "package.bin", "3.2.0", true, kAbsent},
      {"no version field, not required", "key.pub", "package.noversion.minisig", "package.bin", "3.2.0", false,
       "ok"},
      {"differs, not required", "key.pub", "package.ed.minisig", "package.bin", "3.2.1", false, kDiffers320vs321},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixtures are the plain texts of the key and signature files, so the outer Base64 layer
    // is added here.
    const std::string pubkey = base64(fixture(c.pubkey_file));
    const std::string signature = base64(fixture(c.signature_file));
    const std::string package = fixture(c.package_file);
    const auto result = verify_package_signature({pubkey, signature, c.version, c.require_signed_version},
                                                 as_bytes(package));
    EXPECT_EQ(outcome(result), c.expected);
  }
}

// The same fixtures, mutated here.
class SignatureMutation : public testing::Test {
 protected:
  // googletest builds a new object for each test, so each one begins with the unchanged texts.
  std::string pubkey_file = fixture("key.pub");
  std::string signature_file = fixture("package.ed.minisig");
  std::string legacy_file = fixture("package.legacy.minisig");
  std::string package = fixture("package.bin");

  // Takes the plain file texts and adds the outer Base64 itself, so the tests can edit readable
  // lines. The signed version is required, which means that a lost version field cannot pass as
  // "ok".
  std::string check(const std::string& pub_text, const std::string& sig_text, const std::string& data,
                    const std::string& version = "3.2.0") {
    return outcome(verify_package_signature({base64(pub_text), base64(sig_text), version, true}, as_bytes(data)));
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t lf = text.find('\n', pos);
      // On a last line without a line feed, lf is npos and the count becomes huge; substr cuts it
      // to the rest of the text. "a\nb" and "a\nb\n" therefore both give the lines a and b.
      out.push_back(text.substr(pos, lf - pos));
      pos = lf == std::string::npos ? text.size() : lf + 1;
    }
    return out;
  }
  static std::string join(const std::vector<std::string>& ls) {
    std::string out;
    // Ends each line with a feed, the last one included, so a text that had no final feed comes
    // back one byte longer.
    for (const auto& l : ls) out += l + "\n";
    return out;
  }
  // Replaces line `index` (0-based) of a file text.
  static std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    auto ls = lines(text);
    // at() throws if the line does not exist, so a fixture with too few lines fails the test
    // instead of going through unedited.
    ls.at(index) = line;
    return join(ls);
  }
  static std::string decoded_line(const std::string& text, std::size_t index) {
    return *decode_base64(lines(text).at(index));
  }
};

TEST_F(SignatureMutation, ChangedPackageBytesFailForBothForms) {
  for (const std::string* sig : {&signature_file, &legacy_file}) {
    // First, middle and last byte, so a verifier that skips an end of the data would be noticed.
    // The package must not be empty, or size() - 1 would wrap around.
    for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
      std::string changed = package;
      // Flipping a bit is sure to change the byte, which writing a fixed value would not be.
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      EXPECT_EQ(check(pubkey_file, *sig, changed), kMinisignVerificationFailed) << at;
    }
    EXPECT_EQ(check(pubkey_file, *sig, package + "x"), kMinisignVerificationFailed);
  }
}

TEST_F(SignatureMutation, EditedTrustedCommentFailsTheGlobalSignatureBeforeTheVersionIsRead) {
  const auto comment = lines(signature_file).at(2);
  auto edited = comment;
  // 13 is the length of "version:3.2.0". If the fixture lacked that field, find would return npos
  // and replace would throw, so the test cannot go on with an unedited comment.
  edited.replace(edited.find("version:3.2.0"), 13, "version:3.2.1");
  const std::string tampered = with_line(signature_file, 2, edited);
  // Announced 3.2.1 matches the forged field, 3.2.0 the real one: both fail
  // on the global signature.
  EXPECT_EQ(check(pubkey_file, tampered, package, "3.2.1"), kMinisignVerificationFailed);
  EXPECT_EQ(check(pubkey_file, tampered, package, "3.2.0"), kMinisignVerificationFailed);
  // Here the version field stays intact and only a further field is added. The signature covers
  // the whole comment, so this fails as well.
  EXPECT_EQ(check(pubkey_file, with_line(signature_file, 2, comment + "\tx"), package),
            kMinisignVerificationFailed);
  // A changed global signature fails too.
  std::string global = decoded_line(signature_file, 3);
  global[5] = static_cast<char>(global[5] ^ 0x80);
  EXPECT_EQ(check(pubkey_file, with_line(signature_file, 3, base64(global)), package), kMinisignVerificationFailed);
}

TEST_F(SignatureMutation, SameKeyIdWithAnotherKeyFailsVerification) {
  std::string key_line = decoded_line(pubkey_file, 1);
  // A decoded key line holds 2 algorithm bytes, 8 bytes of key ID and 32 bytes of key. Byte 20
  // lies in the key part, so the ID still matches the signature and the failure comes from the
  // verification and not from the ID comparison.
  key_line[20] = static_cast<char>(key_line[20] ^ 0x01);
  EXPECT_EQ(check(with_line(pubkey_file, 1, base64(key_line)), signature_file, package), kMinisignVerificationFailed);
}

TEST_F(SignatureMutation, LineEndingsAndExtraLines) {
  // A carriage return in front of the line feed is dropped on reading, in the signature file and
  // in the key file alike.
  std::string crlf;
  for (const auto& l : lines(signature_file)) crlf += l + "\r\n";
  EXPECT_EQ(check(pubkey_file, crlf, package), "ok");
  std::string crlf_key;
  for (const auto& l : lines(pubkey_file)) crlf_key += l + "\r\n";
  EXPECT_EQ(check(crlf_key, signature_file, package), "ok");
  // No final line feed, and lines after the fourth.
  EXPECT_EQ(check(pubkey_file, signature_file.substr(0, signature_file.size() - 1), package), "ok");
  // Reading stops after the lines that are needed, four for a signature and two for a key, so what
  // follows them may be anything.
  EXPECT_EQ(check(pubkey_file, signature_file + "anything\n\tmore\n", package), "ok");
  EXPECT_EQ(check(pubkey_file + "third line\n", signature_file, package), "ok");
  // A blank before the line feed is part of the line.
  auto ls = lines(signature_file);
  ls[1] += " ";
  EXPECT_EQ(check(pubkey_file, join(ls), package), kMinisignInvalidEncoding);
}

TEST_F(SignatureMutation, MalformedMinisignData) {
  // 74 bytes once decoded: 2 for the algorithm, 8 for the key ID and 64 for the signature. The
  // rows below cut it to 73 and extend it to 75.
  const std::string sig_line = decoded_line(signature_file, 1);
  const std::string global = decoded_line(signature_file, 3);
  const std::string key_line = decoded_line(pubkey_file, 1);
  const std::string enc(kMinisignInvalidEncoding), unsupported(kMinisignUnsupportedAlgorithm);
  struct Case {
    std::string name, pub, sig, expected;
  };
  const auto first3 = lines(signature_file);
  // Each length row is one byte off: 73 and 75 for 74, 63 for 64, 41 for 42. "trusted comment: "
  // has 17 characters, so substr(17) drops the prefix and the row puts it back without its blank.
  // Algorithm letters are compared with their case, so "ed" is unsupported in a signature, while a
  // key line accepts "ED" as well as its own form.
  const std::vector<Case> cases = {
      {"empty signature", pubkey_file, "", enc},
      {"three lines", pubkey_file, join({first3[0], first3[1], first3[2]}), enc},
      {"signature line of 73 bytes", pubkey_file, with_line(signature_file, 1, base64(sig_line.substr(0, 73))), enc},
      {"signature line of 75 bytes", pubkey_file, with_line(signature_file, 1, base64(sig_line + "x")), enc},
      {"signature line not Base64", pubkey_file, with_line(signature_file, 1, "!!!!"), enc},
      {"no trusted comment prefix", pubkey_file,
       with_line(signature_file, 2, "trusted comment:" + first3[2].substr(17)), enc},
      {"global signature of 63 bytes", pubkey_file, with_line(signature_file, 3, base64(global.substr(0, 63))), enc},
      {"signature algorithm Ex", pubkey_file, with_line(signature_file, 1, base64("Ex" + sig_line.substr(2))),
       unsupported},
      {"signature algorithm ed", pubkey_file, with_line(signature_file, 1, base64("ed" + sig_line.substr(2))),
       unsupported},
      {"empty public key", "", signature_file, enc},
      {"public key of one line", "untrusted comment: x\n", signature_file, enc},
      {"key line of 41 bytes", with_line(pubkey_file, 1, base64(key_line.substr(0, 41))), signature_file, enc},
      {"key algorithm Ex", with_line(pubkey_file, 1, base64("Ex" + key_line.substr(2))), signature_file,
       unsupported},
      {"key algorithm ED", with_line(pubkey_file, 1, base64("ED" + key_line.substr(2))), signature_file, "ok"},
      // The public key is read first: its fault wins.
      {"both bad", "", "", enc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.pub, c.sig, package), c.expected);
  }
}

TEST(VerifyPackageSignature, Base64FaultsOfTheOuterTexts) {
  const std::string pubkey = base64(fixture("key.pub"));
  const std::string signature = base64(fixture("package.ed.minisig"));
  const std::string package = fixture("package.bin");
  // Keeps version and package correct, so a failure can only come from one of the two outer texts.
  auto run = [&](std::string_view pub, std::string_view sig) {
    return verify_package_signature({pub, sig, "3.2.0", true}, as_bytes(package));
  };
  // The outer layer is not trimmed: a blank or line feed at either end is an error, although the
  // files inside may end their lines with CR LF.
  for (const std::string& sig : {signature + "\n", signature + " ", " " + signature}) {
    const auto result = run(pubkey, sig);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Kind::Base64Invalid) << result.error().message();
  }
  // Both texts are faulty. "also bad" would report its blank, symbol 32, so the expected symbol 10
  // at the offset of the added line feed shows that the key is decoded first.
  const auto bad_key = run(pubkey + "\n", "also bad");
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().message(), "Invalid symbol 10, offset " + std::to_string(pubkey.size()) + ".");

  const auto sig_not_text = run(pubkey, "/w==");
  ASSERT_FALSE(sig_not_text.ok());
  EXPECT_EQ(sig_not_text.error().kind(), Kind::SignatureNotText);
  EXPECT_NE(sig_not_text.error().message().find("/w=="), std::string::npos);
  // "gA==" is correct Base64 for the single byte 0x80, which is not UTF-8. A key that is not text
  // gets the same error kind as a signature, and only the quoted input tells them apart.
  const auto key_not_text = run("gA==", signature);
  ASSERT_FALSE(key_not_text.ok());
  EXPECT_EQ(key_not_text.error().kind(), Kind::SignatureNotText);
  EXPECT_NE(key_not_text.error().message().find("gA=="), std::string::npos);
}

TEST(VerifyMinisign, LegacyRefusedOnlyWhenNotAllowed) {
  const TestSigner signer(1);
  const auto key = read_public_key(signer.public_key_file());
  ASSERT_TRUE(key.ok());
  // read_signature and read_public_key take the plain file texts, so the outer Base64 layer has no
  // part in this test.
  const auto legacy = read_signature(signer.sign("data", "version:1.0.0", /*prehashed=*/false));
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(outcome(verify_minisign(*key, *legacy, as_bytes("data"), true)), "ok");
  // The same signature passed one line earlier, so it is refused for its form alone and not for
  // its contents.
  EXPECT_EQ(outcome(verify_minisign(*key, *legacy, as_bytes("data"), false)), kMinisignUnexpectedAlgorithm);
  const auto prehashed = read_signature(signer.sign("data", "version:1.0.0"));
  ASSERT_TRUE(prehashed.ok());
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_EQ(outcome(verify_minisign(*key, *prehashed, as_bytes("data"), false)), "ok");
}

// ---- The signed version ----

struct VersionCase {
  std::string comment;
  std::string announced;
  bool require;
  std::string expected;  // "ok", "absent", or the signed text of "differs"
};

TEST(CheckSignedVersion, Table) {
  // Tabs separate the fields, and the first one starting with lower-case "version:" counts: with
  // 3.2.0 and then 3.2.1 in the comment, only an announced 3.2.0 passes. Leading "v"s are dropped
  // on both sides when both are versions, so vvv3.2.0 equals 3.2.0. Nothing is trimmed, and
  // pre-release and build parts have to match. An empty field is present but different, not
  // absent.
  const std::vector<VersionCase> cases = {
      {"version:3.2.0", "3.2.0", true, "ok"},
      {"timestamp:1\tfile:x\tversion:3.2.0", "3.2.0", true, "ok"},
      {"version:v3.2.0", "3.2.0", true, "ok"},
      {"version:vvv3.2.0", "3.2.0", true, "ok"},
      {"version:3.2.0", "vv3.2.0", true, "ok"},
      {"version:3.2.0-rc.1+win", "3.2.0-rc.1+win", true, "ok"},
      {"version: 3.2.0", "3.2.0", true, " 3.2.0"},
      {"version:3.2.0 ", "3.2.0", true, "3.2.0 "},
      {"version:3.2.0+build.1", "3.2.0", true, "3.2.0+build.1"},
      {"version:3.2.0-rc.1", "3.2.0", true, "3.2.0-rc.1"},
      {"version:V3.2.0", "3.2.0", true, "V3.2.0"},
      {"version:", "3.2.0", true, ""},
      {"version:3.2.0\tversion:3.2.1", "3.2.0", true, "ok"},
      {"version:3.2.0\tversion:3.2.1", "3.2.1", true, "3.2.0"},
      {"Version:3.2.0", "3.2.0", true, "absent"},
      {"VERSION:3.2.0", "3.2.0", true, "absent"},
      {"file:x version:3.2.0", "3.2.0", true, "absent"},
      {"xversion:3.2.0", "3.2.0", true, "absent"},
      {"", "3.2.0", true, "absent"},
      {"\t\t", "3.2.0", true, "absent"},
      {"", "3.2.0", false, "ok"},
      {"file:x", "3.2.0", false, "ok"},
      {"version:3.2.1", "3.2.0", false, "3.2.1"},
      // Either side not a version: the texts, before the "v"s go, decide.
      {"version:abc", "abc", true, "ok"},
      {"version:vabc", "abc", true, "vabc"},
      {"version:3.2", "3.2", true, "ok"},
      {"version:v3.2", "3.2", true, "v3.2"},
      {"version:03.2.0", "3.2.0", true, "03.2.0"},
  };
  for (const auto& c : cases) {
    // PrintToString makes tabs and trailing blanks in the comment visible in a failure message.
    SCOPED_TRACE(testing::PrintToString(c.comment) + " vs " + c.announced);
    const auto result = check_signed_version(c.comment, c.announced, c.require);
    // "ok" and "absent" are markers; any other text, the empty one included, is the signed version
    // the message must quote. It is quoted as it was signed, with its "v" or its blanks.
    if (c.expected == "ok") {
      EXPECT_TRUE(result.ok()) << outcome(result);
    } else if (c.expected == "absent") {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), Kind::SignedVersionAbsent);
      EXPECT_EQ(result.error().message(), kAbsent);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), Kind::SignedVersionDiffers);
      EXPECT_EQ(result.error().message(), "The update was signed for version " + c.expected +
                                              " but the update endpoint announced version " + c.announced +
                                              ". The endpoint response may have been tampered with to force "
                                              "installing a different release.");
    }
  }
}

TEST(VerifyPackageSignature, InTestSignerAgreesWithTheVerifierEndToEnd) {
  // Signed comments that only the in-test signer can make cheaply: the
  // version check runs on the authenticated comment.
  const TestSigner signer(9);
  const std::string pub = base64(signer.public_key_file());
  const std::string data = "package";
  // Signs the same data again for each call, so the signature is always genuine and only the
  // comment, the form or the announced version decides the outcome.
  auto run = [&](std::string_view comment, bool prehashed, std::string_view version) {
    return outcome(verify_package_signature({pub, base64(signer.sign(data, comment, prehashed)), version, true},
                                            as_bytes(data)));
  };
  EXPECT_EQ(run("version:3.2.0", true, "3.2.0"), "ok");
  EXPECT_EQ(run("version:3.2.0", false, "3.2.0"), "ok");
  EXPECT_EQ(run("version:3.2.0", true, "3.2.1"), kDiffers320vs321);
  EXPECT_EQ(run("Version:3.2.0", true, "3.2.0"), kAbsent);
  EXPECT_EQ(run("", true, "3.2.0"), kAbsent);
  // A key from another signer with the same key ID.
  const TestSigner other(10);
  // With a different key ID this would end as a key mismatch, as in the fixture table. The shared
  // ID gets past that comparison, so the signature check itself has to refuse the key.
  EXPECT_EQ(outcome(verify_package_signature({base64(other.public_key_file()),
                                              base64(signer.sign(data, "version:3.2.0")), "3.2.0", true},
                                             as_bytes(data))),
            kMinisignVerificationFailed);
}

TEST(VerifyPackageSignature, ReadsTheAvailableUpdate) {
  // This overload takes the key and the requirement from the settings, and the signature and the
  // announced version from the update itself.
  AvailableUpdate update;
  update.settings.pubkey = base64(fixture("key.pub"));
  update.settings.require_signed_version = true;
  update.signature = base64(fixture("package.noversion.minisig"));
  update.version = "3.2.0";
  const std::string package = fixture("package.bin");
  EXPECT_EQ(outcome(verify_package_signature(update, as_bytes(package))), kAbsent);
  // Nothing but the requirement changes, so the move from the error to "ok" shows that the setting
  // is read from the update.
  update.settings.require_signed_version = false;
  EXPECT_EQ(outcome(verify_package_signature(update, as_bytes(package))), "ok");
  // The requirement stays off here. The signature now carries 3.2.0 while 3.2.1 is announced, and
  // that difference is reported all the same.
  update.signature = base64(fixture("package.ed.minisig"));
  update.version = "3.2.1";
  EXPECT_EQ(outcome(verify_package_signature(update, as_bytes(package))), kDiffers320vs321);
}

}  // namespace
}  // namespace parlour::updater
