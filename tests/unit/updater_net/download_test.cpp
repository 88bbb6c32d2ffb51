// The package download against a loopback HTTPS server: the request, the
// status texts, the body rules and the verification before hand-over.
#include <gtest/gtest.h>

#include <chrono>

#include "net_fixture.hpp"
#include "updater/download.hpp"

namespace parlour::updater {
namespace {

using namespace nettest;
using namespace std::chrono_literals;
using test::HttpsServer;
using test::RecordedRequest;
using test::Response;

// Fills the buffer with a fixed pattern that starts 7, 138, 13 and repeats after 256 bytes.
// Neighbouring bytes differ, so shifted or lost data does not compare equal.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

// Each test registers routes on its own server, then builds an update whose signature covers the
// full package for version 3.2.0. A route that serves anything else therefore fails verification
// unless the test signs those bytes itself.
class Download : public ::testing::Test {
 protected:
  std::string package_url(std::string_view path) const { return server.url(kPackageHost, path); }
  Seam seam() const { return Seam{.ports = {server.port()}}; }
  AvailableUpdate update_for(std::string_view path, Seam s) const {
    return make_update(package_url(path), signer.sign(package, "3.2.0"), signer, std::move(s));
  }
  // The package bytes as text, or the error's message.
  static std::string result_text(const UpdaterResult<std::vector<std::uint8_t>>& r) {
    // Folding success and failure into one string lets a single comparison check both; a failure
    // then prints the error text in place of the package.
    if (!r) return r.error().message();
    return std::string(r->begin(), r->end());
  }
  std::string download(std::string_view path) { return result_text(download_package(update_for(path, seam()))); }

  HttpsServer server;
  TestSigner signer;
  std::string package = package_bytes(300000);
};

// The request is checked in full, so a header added by the client by accident makes this fail.
TEST_F(Download, SendsOneGetWithTheOctetStreamAccept) {
  server.route("/pkg/p.exe", Response::text(200, package, "application/octet-stream"));
  EXPECT_EQ(download("/pkg/p.exe"), package);
  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest r = server.requests()[0];
  EXPECT_EQ(r.raw_head.substr(0, r.raw_head.find("\r\n")), "GET /pkg/p.exe HTTP/1.1");
  const auto names = r.header_names();
  // Multisets ignore the order of the headers but still count repeats, so a header sent twice is
  // noticed.
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"Host", "User-Agent", "Accept"}));
  EXPECT_EQ(r.header("Accept"), "application/octet-stream");
  EXPECT_EQ(r.header("User-Agent"), std::string(kUserAgent));
  // The server's port is not the scheme's default, so it belongs in the Host value.
  EXPECT_EQ(r.header("Host"), "pkg.parlour.test:" + std::to_string(server.port()));
  EXPECT_EQ(r.alpn_offered, std::vector<std::string>{"http/1.1"});
}

TEST_F(Download, ExtraHeadersKeepTheirOwnAccept) {
  server.route("/p", Response::text(200, package));
  auto update = update_for("/p", seam());
  // The upper-case spelling shows that the default Accept is suppressed by a case-insensitive
  // match on the name.
  update.headers = {{"ACCEPT", "application/x-msdownload"}, {"X-Token", "t"}};
  EXPECT_EQ(result_text(download_package(update)), package);
  const RecordedRequest r = server.requests().at(0);
  EXPECT_EQ(r.header("Accept"), "application/x-msdownload");
  EXPECT_EQ(r.header("X-Token"), "t");
  // Host, User-Agent, ACCEPT and X-Token make four; a fifth would mean that the default Accept was
  // sent as well.
  EXPECT_EQ(r.header_names().size(), 4u);
}

// The message is built from the numeric code alone. The reason sent by the server, such as "Nope"
// for 404, is ignored, and codes without a standard text get a placeholder. 304 and 306 fail like
// the others although they are in the 3xx range.
TEST_F(Download, StatusesOutside2xxFailWithTheStandardStatusText) {
  struct Case {
    int status;
    std::string reason_sent;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {404, "Nope", "`Download request failed with status: 404 Not Found`"},
      {599, "Whatever", "`Download request failed with status: 599 <unknown status code>`"},
      {418, "", "`Download request failed with status: 418 I'm a teapot`"},
      {500, "", "`Download request failed with status: 500 Internal Server Error`"},
      {304, "", "`Download request failed with status: 304 Not Modified`"},
      {306, "", "`Download request failed with status: 306 <unknown status code>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Response r = Response::text(c.status, "error page");
    r.reason = c.reason_sent;
    server.route("/s" + std::to_string(c.status), r);
    const auto result = download_package(update_for("/s" + std::to_string(c.status), seam()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::DownloadFailed);
    EXPECT_EQ(result.error().message(), c.expected);
  }
}

TEST_F(Download, AnyBodyFramingGivesTheWholePackage) {
  Response chunked = Response::text(200, package);
  chunked.framing = Response::Framing::Chunked;
  // 300000 bytes in pieces of 1000 make 300 chunks.
  chunked.piece_size = 1000;
  Response closed = Response::text(200, package);
  // With this framing the end of the connection marks the end of the body, so there is no length
  // to check against.
  closed.framing = Response::Framing::Close;
  // Shortened to 2000 bytes because each byte travels as a chunk of its own.
  Response one_byte = Response::text(200, package.substr(0, 2000));
  one_byte.framing = Response::Framing::Chunked;
  one_byte.piece_size = 1;
  server.route("/chunked", chunked);
  server.route("/closed", closed);
  server.route("/bytes", one_byte);
  EXPECT_EQ(download("/chunked"), package);
  EXPECT_EQ(download("/closed"), package);
  const std::string small = package.substr(0, 2000);
  // update_for signs the full package, so the shortened body needs a signature of its own.
  auto update = make_update(package_url("/bytes"), signer.sign(small, "3.2.0"), signer, seam());
  EXPECT_EQ(result_text(download_package(update)), small);
}

// An empty body gets no special treatment: it passes with a signature made over zero bytes and
// fails with one made over the package.
TEST_F(Download, A204IsASuccessAndItsEmptyBodyIsVerifiedLikeAnyPackage) {
  server.route("/empty", Response::empty(204));
  auto signed_empty = make_update(package_url("/empty"), signer.sign("", "3.2.0"), signer, seam());
  auto result = download_package(signed_empty);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->empty());
  // Signed for other bytes, the empty package is refused by the verifier.
  EXPECT_EQ(download("/empty"), "The signature verification failed");
}

TEST_F(Download, APackageThatFailsVerificationIsNotHandedOn) {
  std::string tampered = package;
  // Flipping one bit keeps the length and the framing intact, so only the signature check can
  // notice the change.
  tampered[1234] ^= 1;
  server.route("/tampered", Response::text(200, tampered));
  const auto result = download_package(update_for("/tampered", seam()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdaterError::Kind::SignatureRejected);
  EXPECT_EQ(result.error().message(), "The signature verification failed");

  // Signed for another version than the update announces.
  server.route("/p", Response::text(200, package));
  // Here the signature does match the bytes; the version signed with them is the only difference,
  // and it has an error kind of its own.
  auto other_version = make_update(package_url("/p"), signer.sign(package, "3.2.1"), signer, seam());
  const auto mismatch = download_package(other_version);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), UpdaterError::Kind::SignedVersionDiffers);
}

TEST_F(Download, ABodyThatBreaksOffFailsWithoutAUrl) {
  Response truncated = Response::text(200, package.substr(0, 500));
  // 1000 bytes are announced and 500 sent, so the connection ends before the body is complete.
  truncated.announced_length = 1000;
  Response reset = Response::text(200, package.substr(0, 500));
  reset.announced_length = 1000;
  reset.fault = Response::Fault::ResetAfterBody;
  Response bad_chunk = Response::text(200, "");
  // A chunk size must be hexadecimal, so "zz" cannot be parsed.
  bad_chunk.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n";
  server.route("/truncated", truncated);
  server.route("/reset", reset);
  server.route("/bad-chunk", bad_chunk);
  for (const std::string path : {"/truncated", "/reset", "/bad-chunk"}) {
    SCOPED_TRACE(path);
    const auto result = download_package(update_for(path, seam()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClientFailure);
    // The exact comparison also proves that no address is appended, unlike the errors for
    // connections and redirects.
    EXPECT_EQ(result.error().message(), "error decoding response body");
  }
}

TEST_F(Download, APackageOverTheLimitFails) {
  server.route("/p", Response::text(200, package));
  Seam at_size = seam();
  at_size.body_limit = package.size();
  EXPECT_EQ(result_text(download_package(update_for("/p", at_size))), package);
  Seam below = seam();
  below.body_limit = package.size() - 1;
  EXPECT_EQ(result_text(download_package(update_for("/p", below))),
            "error decoding response body: the package is larger than 299999 bytes");

  // The same holds for a body that never ends, framed by chunks or by close.
  for (auto framing : {Response::Framing::Chunked, Response::Framing::Close}) {
    Response endless = Response::text(200, "");
    endless.framing = framing;
    endless.body_source = [](std::size_t) { return std::optional<std::string>(std::string(65536, 'x')); };
    server.route("/endless", endless);
    Seam limited = seam();
    limited.body_limit = 4 << 20;
    EXPECT_EQ(result_text(download_package(update_for("/endless", limited))),
              "error decoding response body: the package is larger than 4 MiB");
  }
}

TEST_F(Download, ThePackageBufferNeverGrowsPastTheLimit) {
  // Pieces of an odd size, so that a buffer doubled from the first piece
  // would overshoot a limit that is a power of two.
  const std::uint64_t limit = 4 << 20;
  const std::string at_limit = package_bytes(limit);
  Response odd = Response::text(200, at_limit);
  odd.framing = Response::Framing::Chunked;
  odd.piece_size = 10007;
  server.route("/odd", odd);
  Seam limited = seam();
  limited.body_limit = limit;
  auto update = make_update(package_url("/odd"), signer.sign(at_limit, "3.2.0"), signer, limited);
  const auto result = download_package(update);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->size(), limit);
  EXPECT_LE(result->capacity(), limit);
}

TEST_F(Download, ALengthAnnouncedOverTheLimitFailsBeforeTheBody) {
  Seam limited = seam();
  limited.body_limit = package.size() - 1;
  limited.silence = 30s;
  Response announced = Response::text(200, package);
  announced.fault = Response::Fault::StallAfterHead;  // only the head tells
  server.route("/announced", announced);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(result_text(download_package(update_for("/announced", limited))),
            "error decoding response body: the package is larger than 299999 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // A length that frames nothing does not count: a 204 has no body, and a
  // chunked body ends where its chunks say.
  Response no_content = Response::empty(204);
  no_content.announced_length = std::uint64_t{1} << 40;
  server.route("/no-content", no_content);
  auto empty = make_update(package_url("/no-content"), signer.sign("", "3.2.0"), signer, limited);
  EXPECT_EQ(result_text(download_package(empty)), "");
  Response chunked = Response::text(200, package.substr(0, 1000));
  chunked.framing = Response::Framing::Chunked;
  chunked.headers.emplace_back("Content-Length", std::to_string(std::uint64_t{1} << 40));
  server.route("/chunked", chunked);
  auto small = make_update(package_url("/chunked"), signer.sign(package.substr(0, 1000), "3.2.0"), signer, limited);
  EXPECT_EQ(result_text(download_package(small)), package.substr(0, 1000));
}

TEST_F(Download, EndlessTrailersFailTheDownload) {
  Response trailers = Response::text(200, package);
  trailers.framing = Response::Framing::Chunked;
  trailers.trailer_source = [](std::size_t i) -> std::optional<std::string> {
    if (i >= 2048) return std::nullopt;  // 2 MiB, where the bound is 64 KiB
    return "X-Trailer-" + std::to_string(i) + ": " + std::string(980, 't');
  };
  server.route("/trailers", trailers);
  const auto result = download_package(update_for("/trailers", seam()));
  ASSERT_FALSE(result) << "a package of " << result->size() << " bytes";
  EXPECT_EQ(result.error().message(),
            "error decoding response body: the response head and trailers are larger than 64 KiB");
}

// The limit is on silence between data, not on the size or the announced length: the server sends
// 1000 bytes and then nothing more.
TEST_F(Download, AStalledBodyFailsAfterTheSilenceLimit) {
  Response stall = Response::text(200, package);
  stall.announced_length = package.size();
  stall.body_source = [this](std::size_t i) -> std::optional<std::string> {
    if (i == 0) return package.substr(0, 1000);
    // Holds the connection open without data for far longer than the test may take, so that the
    // client has to give up first.
    server.pause(1h);
    return std::nullopt;
  };
  server.route("/stall", stall);
  Seam quick = seam();
  quick.silence = 500ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(result_text(download_package(update_for("/stall", quick))), "error decoding response body");
  // A generous bound for slow machines. It only has to tell the 500 ms limit apart from waiting
  // out the pause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(Download, ConnectionAndRedirectFailuresCarryTheUrl) {
  const std::string refused = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/p.exe";
  auto to_refused = make_update(refused, "", signer, seam());
  EXPECT_EQ(result_text(download_package(to_refused)), "error sending request for url (" + refused + ")");
  // An address's credentials are sent, never shown.
  const std::string with_credentials =
      "https://alice:s3cret@127.0.0.1:" + std::to_string(test::closed_port()) + "/p.exe";
  auto to_credentials = make_update(with_credentials, "", signer, seam());
  EXPECT_EQ(result_text(download_package(to_credentials)),
            "error sending request for url (https://127.0.0.1:" + with_credentials.substr(with_credentials.rfind(':') + 1) + ")");

  server.route("/r", [](const RecordedRequest& r) {
    const int left = std::stoi(r.target.substr(r.target.find('=') + 1));
    return left == 0 ? Response::redirect(303, "/final") : Response::redirect(302, "/r?n=" + std::to_string(left - 1));
  });
  server.route("/final", Response::text(200, package));
  EXPECT_EQ(download("/r?n=9"), package);
  EXPECT_EQ(download("/r?n=10"), "error following redirect for url (" + package_url("/r?n=0") + ")");

  server.route("/to-file", Response::redirect(302, "file:///etc/passwd"));
  EXPECT_EQ(download("/to-file"), "error following redirect for url (" + package_url("/to-file") + ")");
}

TEST_F(Download, OnlyHttpAndHttpsAddressesAreFetched) {
  // The fixture's server speaks TLS, so plain HTTP needs a second one with its own port in the
  // seam.
  HttpsServer plain(HttpsServer::Options{.tls = false});
  plain.route("/p", Response::text(200, package));
  auto over_http = make_update(plain.url(kPackageHost, "/p"), signer.sign(package, "3.2.0"), signer,
                               Seam{.ports = {plain.port()}});
  EXPECT_EQ(result_text(download_package(over_http)), package);

  for (const std::string address : {"file:///etc/passwd", "ftp://127.0.0.1/p.exe", "dict://127.0.0.1/x"}) {
    // The signature is valid for the package, so the failure comes from the scheme and not from
    // verification.
    auto update = make_update(address, signer.sign(package, "3.2.0"), signer, seam());
    EXPECT_EQ(result_text(download_package(update)),
              "error sending request for url (" + nettest::parse_url(address).href() + ")");
  }
}

TEST_F(Download, AnInvalidHeaderStopsTheRequest) {
  server.route("/p", Response::text(200, package));
  auto update = update_for("/p", seam());
  // A line break inside the value would otherwise end the header and begin a second one named
  // Injected.
  update.headers = {{"X-Bad", "a\r\nInjected: yes"}};
  EXPECT_EQ(result_text(download_package(update)), "builder error");
  // The error must come before anything is sent, so the server has recorded no request.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace parlour::updater
