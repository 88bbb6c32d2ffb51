// The limits that make every transfer settle: silence, body size, and servers
// that hang at each stage.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net_fixture.hpp"
#include "updater/endpoint.hpp"

namespace parlour::updater {
namespace {

using namespace nettest;
using namespace std::chrono_literals;
using test::HttpsServer;
using test::Response;

// Lets servers stall, trickle, send without end or break off, and tests that each check still
// settles with the right error. The Silence fixture runs a check with this short limit on quiet
// time and stores how long it took, so a test must read the elapsed time before its next check.
// The body tests at the end need no such limit and build their own checker. The value has to stay
// well above the 150 ms gaps of the slow transfer below, or that one would fail too.
constexpr auto kShortSilence = 600ms;

class Silence : public ::testing::Test {
 protected:
  // The server is a parameter because one test uses its own in place of the fixture's, and the
  // Seam must list the port that is really contacted.
  std::string check(const std::string& url, HttpsServer& on) {
    auto checker = make_checker({url}, Seam{.ports = {on.port()}, .silence = kShortSilence});
    const auto start = std::chrono::steady_clock::now();
    const std::string result = outcome(check_for_release(checker));
    elapsed = std::chrono::steady_clock::now() - start;
    return result;
  }
  HttpsServer server;
  std::chrono::steady_clock::duration elapsed{};
};

TEST_F(Silence, AServerThatGoesQuietAtAnyStageFailsTheTransfer) {
  Response before_head;
  before_head.fault = Response::Fault::StallBeforeHead;
  Response after_head = Response::json(description());
  after_head.fault = Response::Fault::StallAfterHead;
  Response mid_body = Response::json(description());
  // Sends the start of a JSON object and then pauses far longer than the test allows, so only the
  // client's own limit can end the transfer.
  mid_body.body_source = [this](std::size_t i) -> std::optional<std::string> {
    if (i == 0) return std::string(R"({"version":)");
    server.pause(1h);
    return std::nullopt;
  };
  mid_body.framing = Response::Framing::Chunked;
  server.route("/before-head", before_head);
  server.route("/after-head", after_head);
  server.route("/mid-body", mid_body);

  struct Case {
    std::string path;
    std::string kind;
  };
  // The error kind depends on whether the response head has arrived: before it the request failed,
  // after it the body did.
  for (const auto& c : std::vector<Case>{{"/before-head", "error sending request"},
                                         {"/after-head", "error decoding response body"},
                                         {"/mid-body", "error decoding response body"}}) {
    SCOPED_TRACE(c.path);
    const std::string url = server.url(kUpdateHost, c.path);
    EXPECT_EQ(check(url, server), c.kind + " for url (" + url + ")");
    // The lower bound shows that the limit ended the transfer and not some immediate error. The
    // upper one is generous to allow for slow machines.
    EXPECT_GE(elapsed, kShortSilence);
    EXPECT_LT(elapsed, 20s);
  }
}

TEST_F(Silence, AServerThatNeverStartsTheHandshakeFailsTheTransfer) {
  // The connection is accepted but no TLS handshake follows, so the limit must already apply
  // before any request is sent.
  HttpsServer mute(HttpsServer::Options{.accept_only = true});
  const std::string url = mute.url(kUpdateHost, "/u");
  EXPECT_EQ(check(url, mute), "error sending request for url (" + url + ")");
  EXPECT_LT(elapsed, 20s);
}

TEST_F(Silence, IsNoLimitOnTheWholeTransfer) {
  Response slow = Response::json(description());
  slow.piece_size = 8;
  slow.piece_delay = 150ms;  // well inside the silence limit, ~2 s in all
  slow.framing = Response::Framing::Chunked;
  server.route("/slow", slow);
  EXPECT_EQ(check(server.url(kUpdateHost, "/slow"), server), "version 3.2.0");
  // Lasting more than twice the limit and still succeeding shows that arriving data starts the
  // quiet time anew.
  EXPECT_GT(elapsed, kShortSilence * 2);
}

TEST(BodyLimit, AnEndlessDescriptionFailsAtTheLimit) {
  HttpsServer server;
  Response endless = Response::json("");
  endless.framing = Response::Framing::Chunked;
  endless.body_source = [](std::size_t) { return std::optional<std::string>(std::string(65536, ' ')); };
  server.route("/endless", endless);
  const std::string url = server.url(kUpdateHost, "/endless");
  auto checker = make_checker({url}, Seam{.ports = {server.port()}});
  EXPECT_EQ(outcome(check_for_release(checker)),
            "error decoding response body for url (" + url + "): the response is larger than 1 MiB");
}

TEST(BodyLimit, ALengthAnnouncedOverTheLimitFailsAtTheHead) {
  HttpsServer server;
  Response announced = Response::json(description());
  announced.announced_length = (std::uint64_t{1} << 20) + 1;
  announced.fault = Response::Fault::StallAfterHead;  // only the head tells
  server.route("/big", announced);
  const std::string url = server.url(kUpdateHost, "/big");
  auto checker = make_checker({url}, Seam{.ports = {server.port()}, .silence = 30s});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(check_for_release(checker)),
            "error decoding response body for url (" + url + "): the response is larger than 1 MiB");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// Header lines of `size` bytes each, `count` of them, then nothing.
std::function<std::optional<std::string>(std::size_t)> lines(std::size_t count, std::size_t size = 1000) {
  return [count, size](std::size_t i) -> std::optional<std::string> {
    if (i >= count) return std::nullopt;
    std::string line = "X-Line-" + std::to_string(i) + ": ";
    line.resize(size - 2, 'a');  // with its "\r\n"
    return line;
  };
}

// Heads and trailers count against one small bound per response; a server
// that sends them without end (2 MiB here) fails the transfer with a clear
// text instead of growing the program.
TEST(HeadLimit, EndlessHeadsAndTrailersFailTheCheck) {
  HttpsServer server;
  HttpsServer plain(HttpsServer::Options{.tls = false});
  Response trailers = Response::json(description());
  trailers.framing = Response::Framing::Chunked;
  trailers.trailer_source = lines(2048);
  Response few_trailers = trailers;
  few_trailers.trailer_source = lines(20);
  Response head = Response::json(description());
  head.header_source = lines(2048);
  Response redirect_head = Response::redirect(302, "/trailers");
  redirect_head.header_source = lines(2048);
  for (HttpsServer* on : {&server, &plain}) {
    on->route("/trailers", trailers);
    on->route("/few-trailers", few_trailers);
    on->route("/head", head);
    on->route("/redirect-head", redirect_head);
  }
  server.route("/to-plain", Response::redirect(302, plain.url(kUpdateHost, "/trailers")));
  server.route("/to-plain-head", Response::redirect(307, plain.url(kUpdateHost, "/redirect-head")));

  const std::string trailer_text = "): the response head and trailers are larger than 64 KiB";
  const std::string head_text = "): the response head is larger than 64 KiB";
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {server.url(kUpdateHost, "/few-trailers"), "version 3.2.0"},
      {server.url(kUpdateHost, "/trailers"),
       "error decoding response body for url (" + server.url(kUpdateHost, "/trailers") + trailer_text},
      {server.url(kUpdateHost, "/head"), "error sending request for url (" + server.url(kUpdateHost, "/head") + head_text},
      {server.url(kUpdateHost, "/redirect-head"),
       "error sending request for url (" + server.url(kUpdateHost, "/redirect-head") + head_text},
      // A plain-HTTP hop of a redirect is held to the same bound.
      {server.url(kUpdateHost, "/to-plain"),
       "error decoding response body for url (" + plain.url(kUpdateHost, "/trailers") + trailer_text},
      {server.url(kUpdateHost, "/to-plain-head"),
       "error sending request for url (" + plain.url(kUpdateHost, "/redirect-head") + head_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checker = make_checker({c.url}, Seam{.ports = {server.port(), plain.port()}});
    EXPECT_EQ(outcome(check_for_release(checker)), c.expected);
  }
}

TEST(BodyFaults, ABodyThatBreaksOffEndsTheCheck) {
  HttpsServer server;
  Response truncated = Response::json(description());
  // The JSON is complete but 100 announced bytes never come. The check must fail all the same,
  // since parsing what did arrive would yield a version.
  truncated.announced_length = truncated.body.size() + 100;
  Response reset = Response::json(description());
  reset.announced_length = reset.body.size() + 100;
  reset.fault = Response::Fault::ResetAfterBody;
  server.route("/truncated", truncated);
  server.route("/reset", reset);
  // A good description that would turn the result into an update if the check moved on after a
  // broken body.
  server.route("/second", Response::json(description()));
  for (const std::string path : {"/truncated", "/reset"}) {
    const std::string url = server.url(kUpdateHost, path);
    auto checker = make_checker({url, server.url(kUpdateHost, "/second")}, Seam{.ports = {server.port()}});
    EXPECT_EQ(outcome(check_for_release(checker)), "error decoding response body for url (" + url + ")");
  }
  EXPECT_TRUE(server.requests_for("/second").empty());
}

}  // namespace
}  // namespace parlour::updater
