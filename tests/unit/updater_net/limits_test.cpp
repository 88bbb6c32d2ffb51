// The limits that make every transfer settle: silence, body size, and servers
// that hang at each stage.
#include <gtest/gtest.h>

#include <chrono>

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
  // Blanks are legal in front of a JSON value, so the parser would have no reason to object, and
  // only the size limit can end this body.
  endless.body_source = [](std::size_t) { return std::optional<std::string>(std::string(65536, ' ')); };
  server.route("/endless", endless);
  const std::string url = server.url(kUpdateHost, "/endless");
  auto checker = make_checker({url}, Seam{.ports = {server.port()}});
  EXPECT_EQ(outcome(check_for_release(checker)), "error decoding response body for url (" + url + ")");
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
