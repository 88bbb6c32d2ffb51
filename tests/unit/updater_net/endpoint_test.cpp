// The update request against a loopback HTTPS server: what goes on the wire,
// the placeholders, the endpoint loop and how each kind of answer ends it.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <future>
#include <set>

#include "net_fixture.hpp"
#include "updater/endpoint.hpp"
#include "updater/target.hpp"

namespace parlour::updater {
namespace {

using namespace nettest;
using test::HttpsServer;
using test::RecordedRequest;
using test::Response;

// Runs update checks against an in-process HTTPS server and compares two things: the result
// flattened to one line of text, and the requests the server recorded. A test registers its routes
// first, then runs the check, then reads the recorded requests, because a route has to exist
// before the client asks for it. The fixture builds endpoint addresses on the server's own port
// and hands that port to the checker through a Seam. The placeholder table works without a server
// and calls the filling function directly. Tests that need a second server start it locally and
// build their own Seam.
class UpdateRequest : public ::testing::Test {
 protected:
  std::string endpoint(std::string_view path) const { return server.url(kUpdateHost, path); }
  Seam seam() const { return Seam{.ports = {server.port()}}; }
  // The flattened text is "null" when the check ends without an update, "version 3.2.0" when one
  // is available, and otherwise the error's message. The order of the vector is the order in which
  // the endpoints are asked.
  std::string check(const std::vector<std::string>& endpoints) {
    return outcome(check_for_release(make_checker(endpoints, seam())));
  }

  // GoogleTest builds a new fixture for each test, so request and connection counts start from
  // zero and routes do not leak between tests. Within one test they add up, which is why the
  // table-driven tests use separate paths or look at the last request.
  HttpsServer server;
};

TEST_F(UpdateRequest, SendsExactlyTheConfiguredGetOverHttp11AndTls12OrLater) {
  server.route("/parlour/", Response::empty(204));
  const std::string configured = endpoint("/parlour/?action=updater&target=windows");
  EXPECT_EQ(check({configured}), "null");

  const auto requests = server.requests();
  // Stops the test here on a wrong count, since the next line indexes the first element.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  // Everything before the first CRLF is the request line, so this pins method, path, untouched
  // query and protocol version together.
  EXPECT_EQ(r.raw_head.substr(0, r.raw_head.find("\r\n")), "GET /parlour/?action=updater&target=windows HTTP/1.1");
  const auto names = r.header_names();
  // A multiset ignores the order of the headers but still fails on an extra, missing or repeated
  // one.
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"Host", "User-Agent", "Accept"}));
  EXPECT_EQ(r.header("Host"), "updates.parlour.test:" + std::to_string(server.port()));
  EXPECT_EQ(r.header("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(r.header("Accept"), "application/json");
  // The server name sent in the handshake is the bare host, while the Host header above also
  // carries the port.
  EXPECT_EQ(r.sni, "updates.parlour.test");
  // With only http/1.1 offered, no server can negotiate HTTP/2 with this client.
  EXPECT_EQ(r.alpn_offered, std::vector<std::string>{"http/1.1"});
  EXPECT_TRUE(r.tls_version == "TLSv1.2" || r.tls_version == "TLSv1.3") << r.tls_version;
}

TEST_F(UpdateRequest, TalksToAServerThatStopsAtTls12) {
  // This server replaces the fixture's one for the test, so the Seam below lists its port instead.
  HttpsServer tls12(HttpsServer::Options{.max_tls_version = TLS1_2_VERSION});
  tls12.route("/u", Response::empty(204));
  auto checker = make_checker({tls12.url(kUpdateHost, "/u")}, Seam{.ports = {tls12.port()}});
  EXPECT_EQ(outcome(check_for_release(checker)), "null");
  ASSERT_EQ(tls12.requests().size(), 1u);
  EXPECT_EQ(tls12.requests()[0].tls_version, "TLSv1.2");
}

TEST_F(UpdateRequest, ExtraHeadersGoAlongAndTheirAcceptOrUserAgentWins) {
  server.route("/u", Response::empty(204));
  struct Case {
    HeaderList extra;
    std::string accept;
    std::string user_agent;
  };
  // Header names are compared without regard to case: "aCCept" and "user-agent" each displace the
  // built-in header, while "X-Channel" displaces nothing and both defaults stay.
  const std::vector<Case> cases = {
      {{{"aCCept", "text/plain"}}, "text/plain", std::string(kUserAgent)},
      {{{"X-Channel", "beta"}}, "application/json", std::string(kUserAgent)},
      {{{"user-agent", "custom/2"}}, "application/json", "custom/2"},
  };
  for (const auto& c : cases) {
    auto checker = make_checker({endpoint("/u")}, seam());
    checker.headers = c.extra;
    EXPECT_EQ(outcome(check_for_release(checker)), "null");
    // One server records the requests of all the cases, so the current case's request is the last
    // one.
    const auto r = server.requests().back();
    EXPECT_EQ(r.header("Accept"), c.accept);
    EXPECT_EQ(r.header("User-Agent"), c.user_agent);
    const auto names = r.header_names();
    // Counts both spellings, so a default Accept sent next to the caller's "aCCept" would give 2
    // and fail.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n == "Accept" || n == "aCCept"; }),
              1);
    if (c.extra[0].first == "X-Channel") {
      EXPECT_EQ(r.header("X-Channel"), "beta");
    }
  }
}

TEST(EndpointPlaceholders, AreFilledInTheirEncodedAndPlainForms) {
  struct Case {
    std::string endpoint;
    std::string running;
    // An empty value stands for "windows", filled in at the call below.
    std::optional<std::string> target;
    std::string expected;
  };
  // The rows show several rules. A "+" in the version becomes %2B in path and query alike. An
  // unknown name such as {{version}} is left as it stands. A target whose value is itself
  // "{{arch}}" ends up as x86_64, so the architecture is filled in after the target and also
  // inside text that was just inserted. An address without placeholders comes back unchanged.
  const std::vector<Case> cases = {
      {"https://h/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}", "1.2.3", std::nullopt,
       "https://h/windows/x86_64/1.2.3?kind=nsis"},
      {"https://h/{{current_version}}?v={{current_version}}", "1.2.3-beta+7", std::nullopt,
       "https://h/1.2.3-beta%2B7?v=1.2.3-beta%2B7"},
      {"https://h/{{version}}?v={{version}}", "1.2.3", std::nullopt, "https://h/%7B%7Bversion%7D%7D?v={{version}}"},
      {"https://h/{{target}}", "1.2.3", "{{arch}}", "https://h/x86_64"},
      {"https://h/p?action=updater&target=windows", "3.1.4", std::nullopt,
       "https://h/p?action=updater&target=windows"},
  };
  for (const auto& c : cases) {
    // Parsing comes first, as it decides which form the filler meets: braces in the path turn into
    // %7B%7B and %7D%7D, while those in the query stay plain. Both forms have to be recognised, as
    // the third row shows with a name that is not replaced.
    const std::string href = nettest::parse_url(c.endpoint).href();
    EXPECT_EQ(fill_endpoint_placeholders(href, nettest::version(c.running), c.target.value_or("windows"), "x86_64",
                                         "nsis"),
              c.expected)
        << c.endpoint;
  }
  // Control characters, the plus sign and bytes outside ASCII are escaped byte by byte, so the two
  // bytes of one accented letter give %C3%A9. The digit passes through.
  EXPECT_EQ(encode_version_for_url(std::string("1\x01\x7f+\xc3\xa9", 6)), "1%01%7F%2B%C3%A9");
}

TEST_F(UpdateRequest, SendsFilledPlaceholdersOnTheWire) {
  // The route is registered under the encoded path and without the query, since that is how the
  // request arrives and is matched.
  server.route("/windows/x86_64/1.2.3-beta%2B7", Response::empty(204));
  auto checker = make_checker({endpoint("/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}")}, seam(),
                              "1.2.3-beta+7");
  EXPECT_EQ(outcome(check_for_release(checker)), "null");
  ASSERT_EQ(server.requests().size(), 1u);
  // The expected kind comes from the same function the program uses, so the test holds whichever
  // bundle type this build reports.
  EXPECT_EQ(server.requests()[0].target,
            "/windows/x86_64/1.2.3-beta%2B7?kind=" + std::string(bundle_type_value()));
}

TEST_F(UpdateRequest, UnparsableFilledAddressEndsTheCheckBeforeAnyRequest) {
  // A target that puts a bad port into the address.
  auto checker = make_checker({"https://{{target}}@h/", endpoint("/never")}, seam());
  checker.target = "x:99999/";
  const auto result = check_for_release(checker);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdaterError::Kind::EndpointUrlInvalid);
  EXPECT_EQ(result.error().message(), "invalid port number");
  // The second endpoint is on the live server, so zero connections show that a bad address ends
  // the whole check instead of moving on to the next endpoint.
  EXPECT_EQ(server.connections(), 0u);
}

// How a pair of endpoints ends the check, and whether the second is asked.
TEST_F(UpdateRequest, TwoEndpointOutcomes) {
  // Nothing listens on this port, so connecting fails before any TLS or HTTP takes place.
  const std::uint16_t refused = test::closed_port();
  const std::string refused_url = "https://127.0.0.1:" + std::to_string(refused) + "/first";
  // A success status with a body that is not JSON, as a maintenance page would send it.
  Response html = Response::text(200, "<html><body>Maintenance</body></html>", "text/html");
  Response reset;
  reset.fault = Response::Fault::ResetBeforeHead;
  Response closed;
  closed.fault = Response::Fault::CloseBeforeHead;

  struct Case {
    std::string name;
    std::optional<Response> first;  // none: refused connection
    Response second;
    std::string expected;  // "{first}" stands for the first endpoint's address
    bool second_asked;
  };
  // The loop moves on after a failed request, a non-success status or JSON without the needed
  // fields. It ends at a 204, at a body that cannot be decoded and at a complete description, even
  // one that is not newer. If no endpoint settles it, the last stored error is reported: "refused
  // then empty object" gives the missing field of the second. A bad status stores nothing, so
  // "empty object then 404" still reports the first endpoint's missing field, and two 503 answers
  // leave only the general message.
  const std::vector<Case> cases = {
      {"refused then 404", std::nullopt, Response::empty(404), "error sending request for url ({first})", true},
      {"500 then 204", Response::empty(500), Response::empty(204), "null", true},
      {"HTML then good", html, Response::json(description()), "error decoding response body for url ({first})",
       false},
      {"empty object then good", Response::json("{}"), Response::json(description()), "version 3.2.0", true},
      {"503 then 503", Response::empty(503), Response::empty(503),
       "Could not fetch a valid release JSON from the remote", true},
      {"good then anything", Response::json(description()), Response::empty(500), "version 3.2.0", false},
      {"empty object then 404", Response::json("{}"), Response::empty(404), "missing field `version`", true},
      {"refused then empty object", std::nullopt, Response::json("{}"), "missing field `version`", true},
      {"empty object then refused-like reset", Response::json("{}"), reset,
       "error sending request for url ({second})", true},
      {"closed then 503", closed, Response::empty(503), "error sending request for url ({first})", true},
      {"204 then good", Response::empty(204), Response::json(description()), "null", false},
      {"older release", Response::json(description("3.1.0")), Response::empty(500), "null", false},
      {"empty body", Response::text(200, ""), Response::json(description()),
       "error decoding response body for url ({first})", false},
      {"second older", Response::empty(404), Response::json(description("v3.0.0")), "null", true},
  };
  // Numbers the paths so that each case has its own, and the request count for a second endpoint
  // cannot include earlier cases.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first_path = "/first" + std::to_string(n);
    const std::string second_path = "/second" + std::to_string(n);
    ++n;
    // The query is there to show that error messages quote the full address. The route below is
    // registered without it.
    const std::string first = c.first ? endpoint(first_path + "?x=1") : refused_url;
    const std::string second = endpoint(second_path);
    if (c.first) server.route(first_path, *c.first);
    server.route(second_path, c.second);
    std::string expected = c.expected;
    // The lengths 7 and 8 are those of "{first}" and "{second}" with their braces. The address is
    // only known now because the server's port is chosen at run time.
    if (auto at = expected.find("{first}"); at != std::string::npos) expected.replace(at, 7, first);
    if (auto at = expected.find("{second}"); at != std::string::npos) expected.replace(at, 8, second);
    EXPECT_EQ(check({first, second}), expected);
    // Exactly one request also shows that an endpoint is not retried after a failure.
    EXPECT_EQ(server.requests_for(second_path).size(), c.second_asked ? 1u : 0u);
  }
}

TEST_F(UpdateRequest, ADescriptionBecomesTheAvailableUpdate) {
  server.route("/u", Response::json(description("v3.2.0", "https://pkg.parlour.test/a/p.exe")));
  auto result = check_for_release(make_checker({endpoint("/u")}, seam()));
  ASSERT_TRUE(result) << result.error().message();
  // The result has two layers: the check can fail, and a successful check can still hold no
  // update. Both need testing before the double dereference below.
  ASSERT_TRUE(result.value());
  const AvailableUpdate& update = **result;
  // The leading "v" is dropped from the parsed version, while the raw JSON compared below keeps
  // "v3.2.0" as it was sent.
  EXPECT_EQ(update.version, "3.2.0");
  EXPECT_EQ(update.download_url.href(), "https://pkg.parlour.test/a/p.exe");
  EXPECT_EQ(update.signature, "c2ln");
  EXPECT_EQ(update.raw_json, nlohmann::json::parse(description("v3.2.0", "https://pkg.parlour.test/a/p.exe")));
  // The hook travels on to the download.
  EXPECT_TRUE(update.configure_client_hook);
}

TEST_F(UpdateRequest, ErrorTextsNameAddressesWithoutTheirCredentials) {
  // The credentials go out as the request's authorisation; the texts leave them out.
  server.route("/html", Response::text(200, "<html>", "text/html"));
  server.route("/to-other", Response::redirect(302, "https://bob:hunter2@updates.parlour.test:" +
                                                         std::to_string(server.port()) + "/html"));
  const std::string port = std::to_string(server.port());
  const std::string refused_port = std::to_string(test::closed_port());
  struct Case {
    std::string address;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://alice:s3cret@updates.parlour.test:" + refused_port + "/u",
       "error sending request for url (https://updates.parlour.test:" + refused_port + "/u)"},
      {"https://alice:s3cret@updates.parlour.test:" + port + "/html",
       "error decoding response body for url (https://updates.parlour.test:" + port + "/html)"},
      {endpoint("/to-other"), "error decoding response body for url (https://updates.parlour.test:" + port + "/html)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(check({c.address}), c.expected);
  }
  const auto sent = server.requests_for("/html");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
}

TEST_F(UpdateRequest, BodyRules) {
  const std::string good = description();
  std::string deep_ok = R"({"version":"3.2.0","platforms":{},"deep":)";
  std::string deep_bad = deep_ok;
  // The object is level 1, so 127 arrays reach level 128.
  deep_ok += std::string(127, '[') + std::string(127, ']') + "}";
  deep_bad += std::string(128, '[') + std::string(128, ']') + "}";
  std::string padded_to_limit = good + std::string(kDescriptionSizeLimit - good.size(), ' ');
  std::string over_limit = padded_to_limit + " ";

  struct Case {
    std::string name;
    Response response;
    bool accepted;
    std::string reason = "";  // after the address, for a body refused by its size
  };
  Response chunked = Response::json(good);
  chunked.framing = Response::Framing::Chunked;
  chunked.piece_size = 7;
  Response close_framed = Response::json(good);
  close_framed.framing = Response::Framing::Close;
  const std::vector<Case> cases = {
      {"trailing LF", Response::json(good + "\n"), true},
      {"trailing blanks", Response::json(" \r\n" + good + " \t\r\n"), true},
      {"trailing character", Response::json(good + "x"), false},
      {"trailing form feed", Response::json(good + "\f"), false},
      {"two values", Response::json(good + good), false},
      {"text/plain", Response::text(200, good, "text/plain"), true},
      {"byte-order mark", Response::json("\xEF\xBB\xBF" + good), false},
      {"not UTF-8", Response::json(R"({"version":"3.2.0","notes":"\xff","platforms":{}})"), false},
      {"depth 128", Response::json(deep_ok), true},
      {"depth 129", Response::json(deep_bad), false},
      {"very deep", Response::json(std::string(100000, '[')), false},
      {"exactly 1 MiB", Response::json(padded_to_limit), true},
      {"1 MiB and a byte", Response::json(over_limit), false, ": the response is larger than 1 MiB"},
      {"chunked in small pieces", chunked, true},
      {"ended by close", close_framed, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/body" + std::to_string(n++);
    server.route(path, c.response);
    const std::string url = endpoint(path);
    const std::string result = check({url});
    if (c.accepted) {
      // A description without this program's key that is newer fails on the keys, which
      // shows that the body itself was accepted.
      EXPECT_TRUE(result == "version 3.2.0" || result.rfind("None of the fallback platforms", 0) == 0) << result;
    } else {
      EXPECT_EQ(result, "error decoding response body for url (" + url + ")" + c.reason);
    }
  }
}

// A gzip member holding `text` in one stored block.
std::string gzip_stored(const std::string& text) {
  // The CRC-32 that gzip puts in its trailer, computed bit by bit: start with all ones and invert
  // at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : text) {
    crc ^= byte;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // Gzip stores its numbers with the lowest byte first: 0x12345678 becomes 78 56 34 12.
  auto le32 = [](std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The length field of a stored block has 16 bits, so the text may be at most 65535 bytes long. A
  // longer one would wrap around here.
  const auto len = static_cast<std::uint16_t>(text.size());
  // The explicit length of 10 is needed because the header contains zero bytes, and a plain C
  // string would end at the first of them.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += '\x01';
  out += static_cast<char>(len & 0xFF);
  out += static_cast<char>(len >> 8);
  // The length is followed by its complement, which decoders check: a text of 5 bytes gives 05 00
  // FA FF.
  out += static_cast<char>(~len & 0xFF);
  out += static_cast<char>((~len >> 8) & 0xFF);
  out += text + le32(crc) + le32(static_cast<std::uint32_t>(text.size()));
  return out;
}

// The body is well-formed gzip around a good description, so a client that unpacked it would
// report version 3.2.0. The decoding error shows that the compressed bytes went to the JSON parser
// as they came.
TEST_F(UpdateRequest, AGzipBodyIsNotDecoded) {
  Response gz = Response::json(gzip_stored(description()));
  gz.headers.emplace_back("Content-Encoding", "gzip");
  server.route("/gz", gz);
  EXPECT_EQ(check({endpoint("/gz")}), "error decoding response body for url (" + endpoint("/gz") + ")");
  const auto request = server.requests_for("/gz").at(0);
  EXPECT_FALSE(request.header("Accept-Encoding").has_value());
}

TEST_F(UpdateRequest, ANonSuccessBodyIsNotRead) {
  Response endless = Response::empty(404);
  endless.framing = Response::Framing::Close;
  // The source never signals an end, so a client that tried to read this body would not reach one.
  // Getting the general message back shows that the status alone decided.
  endless.body_source = [](std::size_t) { return std::optional<std::string>(std::string(65536, 'x')); };
  server.route("/endless404", endless);
  EXPECT_EQ(check({endpoint("/endless404")}), "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdateRequest, RedirectsAreFollowedUpToTen) {
  server.route("/final", Response::json(description()));
  // A countdown: each request carries the number of hops left, and at zero the answer leads to the
  // final address. The steps alternate between 301 and 307 and the last is a 302, so all three
  // statuses have to be followed.
  server.route("/r", [](const RecordedRequest& r) {
    const int left = std::stoi(r.target.substr(r.target.find('=') + 1));
    return left == 0 ? Response::redirect(302, "/final")
                     : Response::redirect(left % 2 ? 301 : 307, "/r?n=" + std::to_string(left - 1));
  });
  // "/r?n=9" answers with 10 redirects in a row, "/r?n=10" with 11.
  EXPECT_EQ(check({endpoint("/r?n=9")}), "version 3.2.0");
  EXPECT_EQ(server.requests_for("/final").size(), 1u);

  // Too many redirects count as a failed request, not as a bad body, so the loop goes on to the
  // next endpoint.
  const std::string eleven = check({endpoint("/r?n=10"), endpoint("/final")});
  EXPECT_EQ(eleven, "version 3.2.0") << "the next endpoint is tried";
  // The error names the address whose redirect was refused: n=10 down to n=1 use up the ten
  // allowed hops, and the answer of n=0 is the eleventh.
  EXPECT_EQ(check({endpoint("/r?n=10")}), "error following redirect for url (" + endpoint("/r?n=0") + ")");
}

TEST_F(UpdateRequest, RedirectLoopsAndOtherSchemesAreRefused) {
  server.route("/loop", Response::redirect(302, "/loop"));
  server.route("/to-file", Response::redirect(302, "file:///etc/passwd"));
  server.route("/to-ftp", Response::redirect(301, "ftp://127.0.0.1/x"));
  EXPECT_EQ(check({endpoint("/loop")}), "error following redirect for url (" + endpoint("/loop") + ")");
  // As with the loop, the message quotes the address that sent the redirect, not the forbidden
  // target.
  EXPECT_EQ(check({endpoint("/to-file")}), "error following redirect for url (" + endpoint("/to-file") + ")");
  EXPECT_EQ(check({endpoint("/to-ftp")}), "error following redirect for url (" + endpoint("/to-ftp") + ")");
  // A 3xx that is not a redirect the client follows is a final status.
  server.route("/300", Response::redirect(300, "/elsewhere"));
  server.route("/elsewhere", Response::json(description()));
  EXPECT_EQ(check({endpoint("/300")}), "Could not fetch a valid release JSON from the remote");
  // The target holds a good description, so following the 300 would have produced an update.
  EXPECT_TRUE(server.requests_for("/elsewhere").empty());
}

TEST_F(UpdateRequest, RedirectsMayMoveBetweenHttpsAndHttp) {
  HttpsServer plain(HttpsServer::Options{.tls = false});
  plain.route("/d", Response::json(description()));
  server.route("/down", Response::redirect(302, plain.url(kUpdateHost, "/d")));
  // Both ports are listed because the check starts on the TLS server and finishes on the plain
  // one.
  auto checker = make_checker({endpoint("/down")}, Seam{.ports = {server.port(), plain.port()}});
  EXPECT_EQ(outcome(check_for_release(checker)), "version 3.2.0");
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(UpdateRequest, ALocationIsReadAgainstTheAddressThatSentIt) {
  server.route("/dir/final", Response::json(description()));
  const std::string authority = "updates.parlour.test:" + std::to_string(server.port());
  struct Case {
    std::string location;
    std::string expected;
  };
  const std::string none = "Could not fetch a valid release JSON from the remote";
  // Seen from /dir/start, "final" resolves to /dir/final, and a location starting with "//" takes
  // over the https scheme. Blanks around the value are trimmed, so a single space counts as empty
  // and the 302 stays the final status.
  const std::vector<Case> cases = {
      {"/dir/final", "version 3.2.0"},
      {"final", "version 3.2.0"},
      {" \t/dir/final  ", "version 3.2.0"},
      {"//" + authority + "/dir/final", "version 3.2.0"},
      {"", none},  // no Location at all: the 302 is the final status
      {" ", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Location: [" + c.location + "]");
    // Built by hand so that the header value goes out exactly as the table gives it, blanks
    // included.
    Response redirect = Response::empty(302);
    redirect.headers.emplace_back("Location", c.location);
    server.route("/dir/start", redirect);
    EXPECT_EQ(check({endpoint("/dir/start")}), c.expected);
  }
}

TEST_F(UpdateRequest, CredentialsFollowARedirectOnlyWithinTheFirstOrigin) {
  HttpsServer plain(HttpsServer::Options{.tls = false});
  plain.route("/d", Response::json(description()));
  server.route("/same", Response::redirect(302, "/final"));
  server.route("/final", Response::json(description()));
  // The plain server differs from the first in scheme and port though the host name is the same,
  // which is enough to make it another origin.
  server.route("/away", Response::redirect(302, plain.url(kUpdateHost, "/d")));
  for (const bool away : {false, true}) {
    SCOPED_TRACE(away ? "to another origin" : "within the origin");
    auto checker = make_checker({endpoint(away ? "/away" : "/same")}, Seam{.ports = {server.port(), plain.port()}});
    checker.headers = {{"Authorization", "Bearer t0ken"}, {"Cookie", "session=1"}, {"X-Channel", "beta"}};
    EXPECT_EQ(outcome(check_for_release(checker)), "version 3.2.0");
    // The last request on the server where the chain ends is the one after the redirect. The path
    // check below makes sure of that.
    const RecordedRequest last = away ? plain.requests().back() : server.requests().back();
    EXPECT_EQ(last.path(), away ? "/d" : "/final");
    EXPECT_EQ(last.header("X-Channel"), "beta");
    // Only the two credential headers are held back on leaving the origin; the ordinary extra
    // header above travels on.
    EXPECT_EQ(last.header("Authorization").has_value(), !away);
    EXPECT_EQ(last.header("Cookie").has_value(), !away);
  }
}

TEST_F(UpdateRequest, TwoChecksThatCanOnlyFinishTogetherBothFinish) {
  // Each answer waits until both requests are in: serialised checks could not pass.
  server.route("/both", [this](const RecordedRequest&) {
    // The limit of 20 seconds turns serialised checks into a failure instead of a hang: the first
    // would wait in vain, get the 503 and not report a version.
    return server.wait_for_requests(2, std::chrono::seconds(20)) ? Response::json(description())
                                                                  : Response::empty(503);
  });
  auto run = [this] { return check({endpoint("/both")}); };
  // The launch policy matters: without it the library may put off the call until get(), and the
  // two checks would then run one after the other.
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  EXPECT_EQ(a.get(), "version 3.2.0");
  EXPECT_EQ(b.get(), "version 3.2.0");
  EXPECT_EQ(server.connections(), 2u);
}

}  // namespace
}  // namespace parlour::updater
