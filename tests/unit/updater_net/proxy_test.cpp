// Proxy choice: our own reading of the environment, the checker's own proxy
// settings, and one real CONNECT tunnel on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "connect_proxy.hpp"
#include "net_fixture.hpp"
#include "updater/endpoint.hpp"
#include "updater/proxy.hpp"

namespace parlour::updater {
namespace {

using namespace nettest;
using test::ConnectProxy;
using test::HttpsServer;
using test::Response;

// Feeds proxy discovery with fixed variable maps, then runs release checks against loopback
// servers and judges the route by what each end recorded. The first test calls
// discover_system_proxy directly; the others go through make_checker and check_for_release, so
// their variables reach the client through the environment function that the hook installs. A
// direct request and a proxied one both end in "version 3.2.0", so that text cannot show the
// route: the proxy's request lines and the server's request counts do. Servers must have their
// routes set before a check runs, and counts add up over the checks within one test.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is captured by value, so the lookup stays valid after the argument is gone. A variable
  // set to an empty string comes back as an empty string, not as nullopt; the row with an empty
  // HTTPS_PROXY depends on that difference.
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SystemProxy, IsReadFromTheEnvironmentByOurRules) {
  using Vars = std::map<std::string, std::string>;
  // The hex escape stops at the colon, which is no hex digit, so the host is the single byte 0xff,
  // which well-formed UTF-8 never contains.
  const std::string bad_utf8 = "http://\xff:1";
  struct Case {
    std::string name;
    Vars vars;
    std::optional<std::string> https, http;
    std::string no_proxy;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, std::nullopt, std::nullopt, ""},
      {"per scheme", {{"HTTPS_PROXY", "http://s:1"}, {"HTTP_PROXY", "http://p:2"}}, "http://s:1/", "http://p:2/", ""},
      {"upper case first", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "http://up:1/",
       std::nullopt, ""},
      {"lower case alone", {{"https_proxy", "http://low:1"}, {"http_proxy", "http://low:2"}}, "http://low:1/",
       "http://low:2/", ""},
      {"upper case not UTF-8", {{"HTTPS_PROXY", bad_utf8}, {"https_proxy", "http://low:1"}}, "http://low:1/",
       std::nullopt, ""},
      {"upper case empty gives nothing", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, std::nullopt,
       std::nullopt, ""},
      {"ALL_PROXY for both", {{"ALL_PROXY", "socks5h://a:9"}}, "socks5h://a:9", "socks5h://a:9", ""},
      {"specific before ALL_PROXY", {{"ALL_PROXY", "http://a:9"}, {"HTTP_PROXY", "http://p:2"}}, "http://a:9/",
       "http://p:2/", ""},
      {"all_proxy lower case", {{"all_proxy", "http://a:9"}}, "http://a:9/", "http://a:9/", ""},
      {"no scheme reads as http", {{"HTTPS_PROXY", "corp-proxy:3128"}}, "http://corp-proxy:3128/", std::nullopt,
       ""},
      {"unusable value gives nothing", {{"HTTPS_PROXY", "ftp://f:21"}, {"ALL_PROXY", "http://a:9"}}, "http://a:9/",
       "http://a:9/", ""},
      {"bypass list", {{"HTTPS_PROXY", "http://s:1"}, {"NO_PROXY", "updates.parlour.test,.local"}}, "http://s:1/",
       std::nullopt, "updates.parlour.test,.local"},
      {"bypass list lower case", {{"no_proxy", "*"}}, std::nullopt, std::nullopt, "*"},
      {"CGI environment: none at all",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://evil:1"}, {"HTTPS_PROXY", "http://s:1"}},
       std::nullopt,
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemProxy p = discover_system_proxy(env_of(c.vars));
    EXPECT_EQ(p.https, c.https);
    EXPECT_EQ(p.http, c.http);
    EXPECT_EQ(p.no_proxy, c.no_proxy);
  }
}

// Googletest builds a new fixture object for each test, so server and proxy start with empty
// records, and the exact counts below hold whatever order the tests run in.
class ThroughProxy : public ::testing::Test {
 protected:
  std::string url() const { return server.url(kUpdateHost, "/u"); }
  // Runs one release check and returns its outcome as text. The env map is the whole environment
  // the client sees. The proxy parameter hides the fixture member of the same name, so a caller
  // that wants the fixture's proxy has to pass its URL; nullopt leaves the choice to discovery.
  std::string check(std::map<std::string, std::string> env, bool no_proxy = false,
                    std::optional<std::string> proxy = std::nullopt) {
    auto checker = make_checker({url()}, Seam{.ports = {server.port()}, .environment = std::move(env)});
    checker.no_proxy = no_proxy;
    if (proxy) checker.proxy = parse_url(*proxy);
    return outcome(check_for_release(checker));
  }
  void SetUp() override { server.route("/u", Response::json(description())); }

  HttpsServer server;
  ConnectProxy proxy;
};

TEST_F(ThroughProxy, TheEnvironmentsProxyCarriesTheRequestThroughATunnel) {
  EXPECT_EQ(check({{"HTTPS_PROXY", proxy.url()}}), "version 3.2.0");
  ASSERT_EQ(proxy.request_lines().size(), 1u);
  EXPECT_EQ(proxy.request_lines()[0],
            "CONNECT updates.parlour.test:" + std::to_string(server.port()) + " HTTP/1.1");
  ASSERT_EQ(server.requests().size(), 1u);
  // The certificate was still checked for the real host, inside the tunnel.
  EXPECT_EQ(server.requests()[0].sni, "updates.parlour.test");
}

TEST_F(ThroughProxy, IsBypassedWhenTheSettingsOrTheEnvironmentSaySo) {
  const std::map<std::string, std::string> via = {{"HTTPS_PROXY", proxy.url()}};
  // insert keeps keys that are already present, so an HTTPS_PROXY in extra would win over the one
  // in via. The calls below pass none, which means the proxy is on offer in both and its absence
  // from the route comes from the added variable.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(via.begin(), via.end());
    return extra;
  };
  EXPECT_EQ(check(with({{"REQUEST_METHOD", "POST"}})), "version 3.2.0");
  EXPECT_EQ(check(with({{"NO_PROXY", "updates.parlour.test"}})), "version 3.2.0");
  EXPECT_EQ(check(via, /*no_proxy=*/true), "version 3.2.0");
  EXPECT_EQ(check({{"HTTP_PROXY", proxy.url()}}), "version 3.2.0") << "http's proxy is not https's";
  // These two counts carry the test: four checks succeeded, the proxy saw none of them, and the
  // server saw all four.
  EXPECT_TRUE(proxy.request_lines().empty());
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ThroughProxy, AnExplicitProxyReplacesDiscovery) {
  // A request sent through this address fails, as the second check shows, so the success of the
  // first one means that the explicit proxy was taken and the variable ignored.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(check({{"HTTPS_PROXY", dead}}, false, proxy.url()), "version 3.2.0");
  EXPECT_EQ(proxy.request_lines().size(), 1u);
  // The environment's proxy is the one used when none is given, so a dead one fails.
  EXPECT_EQ(check({{"HTTPS_PROXY", dead}}), "error sending request for url (" + url() + ")");

  // An address the client cannot take stops the check before any request.
  auto checker = make_checker({url(), url()}, Seam{.ports = {server.port()}});
  // ftp is a valid URL scheme, so parse_url does not throw here; the address is turned down later,
  // when the client is built.
  checker.proxy = parse_url("ftp://127.0.0.1:21/");
  const auto result = check_for_release(checker);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "builder error");
  // The one request belongs to the first check. The check through the dead proxy never reached the
  // server, and the refused one added nothing although two endpoints were listed.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ThroughProxy, TheHttpLibraryNeverReadsTheProcessEnvironmentItself) {
  // libcurl would use these if the client left its proxy unset.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  ::setenv("https_proxy", dead.c_str(), 1);
  ::setenv("HTTPS_PROXY", dead.c_str(), 1);
  ::setenv("ALL_PROXY", dead.c_str(), 1);
  // The result is stored so that the variables can be removed before it is compared. setenv acts
  // on the whole process, and values left behind would be visible to later tests.
  const std::string result = check({});  // the hook's environment is empty
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(result, "version 3.2.0");
}

// A redirect to the other scheme: each address goes through the proxy of its
// own scheme (or none), a CONNECT tunnel for https and an absolute-form
// request for http.
TEST(ProxyPerHop, EachAddressOfARedirectChainUsesTheProxyOfItsOwnScheme) {
  HttpsServer tls;
  HttpsServer plain(HttpsServer::Options{.tls = false});
  // Each server redirects to /d on the other one, so a row makes two hops of different schemes and
  // leaves exactly one request on each server. The per-row counts below rely on this.
  tls.route("/to-http", Response::redirect(302, plain.url(kUpdateHost, "/d")));
  plain.route("/to-https", Response::redirect(307, tls.url(kUpdateHost, "/d")));
  tls.route("/d", Response::json(description()));
  plain.route("/d", Response::json(description()));
  const std::string tunnel_tls = "CONNECT updates.parlour.test:" + std::to_string(tls.port()) + " HTTP/1.1";
  auto forwarded = [&](std::string_view path) {
    return "GET " + plain.url(kUpdateHost, path) + " HTTP/1.1";
  };
  using Lines = std::vector<std::string>;
  // The two line lists hold what each proxy is expected to record, in order. The explicit proxy is
  // for_https, so in that row its tunnel and its forwarded request both belong in via_https_proxy.
  struct Case {
    std::string name;
    std::string start;
    bool https_proxy, http_proxy, explicit_proxy;
    Lines via_https_proxy, via_http_proxy;
    std::string plain_target;  // as the plain server got it: absolute-form only through a proxy
  };
  const std::string direct_d = "/d", direct_to_https = "/to-https";
  // Take "https to http, https proxy only": the first hop opens a tunnel through for_https, the
  // redirect leads to a plain address with no proxy of its own, and the plain server therefore
  // gets "/d". With HTTP_PROXY set as well, for_http records the full GET line and the plain
  // server gets the absolute URL as its target.
  const std::vector<Case> cases = {
      {"https to http, both proxies", tls.url(kUpdateHost, "/to-http"), true, true, false, {tunnel_tls},
       {forwarded("/d")}, plain.url(kUpdateHost, "/d")},
      {"http to https, both proxies", plain.url(kUpdateHost, "/to-https"), true, true, false, {tunnel_tls},
       {forwarded("/to-https")}, plain.url(kUpdateHost, "/to-https")},
      {"https to http, https proxy only", tls.url(kUpdateHost, "/to-http"), true, false, false, {tunnel_tls}, {},
       direct_d},
      {"http to https, http proxy only", plain.url(kUpdateHost, "/to-https"), false, true, false, {},
       {forwarded("/to-https")}, plain.url(kUpdateHost, "/to-https")},
      {"https to http, no proxy", tls.url(kUpdateHost, "/to-http"), false, false, false, {}, {}, direct_d},
      {"http to https, https proxy only", plain.url(kUpdateHost, "/to-https"), true, false, false, {tunnel_tls}, {},
       direct_to_https},
      {"an explicit proxy carries every hop", tls.url(kUpdateHost, "/to-http"), false, false, true,
       {tunnel_tls, forwarded("/d")}, {}, plain.url(kUpdateHost, "/d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxies are new for each row, so their lists can be compared whole. The servers live
    // through all rows, so their requests are compared with the counts taken before the check.
    ConnectProxy for_https, for_http;
    std::map<std::string, std::string> env;
    if (c.https_proxy) env["HTTPS_PROXY"] = for_https.url();
    if (c.http_proxy) env["HTTP_PROXY"] = for_http.url();
    const std::size_t tls_before = tls.requests().size(), plain_before = plain.requests().size();
    auto checker = make_checker({c.start}, Seam{.ports = {tls.port(), plain.port()}, .environment = env});
    if (c.explicit_proxy) checker.proxy = parse_url(for_https.url());
    EXPECT_EQ(outcome(check_for_release(checker)), "version 3.2.0");
    EXPECT_EQ(for_https.request_lines(), c.via_https_proxy);
    EXPECT_EQ(for_http.request_lines(), c.via_http_proxy);
    EXPECT_EQ(tls.requests().size(), tls_before + 1);
    const auto on_plain = plain.requests();
    // Fatal on purpose: back() on an empty list is undefined, and with a wrong count the last
    // request might belong to an earlier row.
    ASSERT_EQ(on_plain.size(), plain_before + 1);
    EXPECT_EQ(on_plain.back().target, c.plain_target);
  }
}

}  // namespace
}  // namespace parlour::updater
