// Certificate checks: only a certificate that the trusted store vouches for,
// for the host that was asked, is accepted; the test CA comes in only through
// the client hook, and without it the same servers are refused.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "net_fixture.hpp"
#include "updater/endpoint.hpp"

namespace parlour::updater {
namespace {

using namespace nettest;
using test::HttpsServer;
using test::Response;

// Starts TLS servers on loopback with chosen certificates, runs release checks against them, and
// compares both the result text and what the server recorded. A refused certificate has to show up
// twice, as a request error and as a server that received no request. The first test varies
// certificate and CA, the second the two settings that relax verification, and the last looks at
// the client settings built without a hook, then at libcurl's own default store.
TEST(ServerTrust, OnlyAVouchedForCertificateForTheAskedHostIsAccepted) {
  const auto& pki = test::test_pki();
  const auto issued = test::issue_certificate("DNS:updates.parlour.test");
  struct Case {
    std::string name;
    std::string cert, key;
    bool test_ca;
    bool accepted;
  };
  // The rows come in pairs that differ only in the CA flag. The flag decides the outcome for the
  // first two certificates; the self-signed one and the one for another host stay refused with the
  // CA added, so trusting it does not switch off the chain or name check.
  const std::vector<Case> cases = {
      {"signed by the test CA, CA added", pki.server_cert, pki.server_key, true, true},
      {"signed by the test CA, CA not added", pki.server_cert, pki.server_key, false, false},
      {"issued for the one host, CA added", issued.cert, issued.key, true, true},
      {"issued for the one host, CA not added", issued.cert, issued.key, false, false},
      {"self-signed, CA added", pki.self_signed_cert, pki.self_signed_key, true, false},
      {"self-signed, CA not added", pki.self_signed_cert, pki.self_signed_key, false, false},
      {"other host name, CA added", pki.other_host_cert, pki.other_host_key, true, false},
      {"other host name, CA not added", pki.other_host_cert, pki.other_host_key, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps the request counts at zero until its own check runs.
    HttpsServer server(HttpsServer::Options{.cert_file = c.cert, .key_file = c.key});
    server.route("/u", Response::json(description()));
    const std::string url = server.url(kUpdateHost, "/u");
    auto checker = make_checker({url}, Seam{.trust_test_ca = c.test_ca, .ports = {server.port()}});
    const std::string result = outcome(check_for_release(checker));
    if (c.accepted) {
      EXPECT_EQ(result, "version 3.2.0");
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      // The message is the same for an unknown issuer, a self-signed certificate and a wrong host,
      // so only the traced row name tells which case failed.
      EXPECT_EQ(result, "error sending request for url (" + url + ")");
      EXPECT_TRUE(server.requests().empty()) << "no request may cross a refused handshake";
    }
  }
}

TEST(ServerTrust, TheDangerousSettingsActAsConfigured) {
  const auto& pki = test::test_pki();
  HttpsServer server(HttpsServer::Options{.cert_file = pki.self_signed_cert, .key_file = pki.self_signed_key});
  server.route("/u", Response::json(description()));
  const std::string url = server.url(kUpdateHost, "/u");

  // The test CA is left out, so acceptance here rests on the setting alone.
  auto invalid_certs = make_checker({url}, Seam{.trust_test_ca = false, .ports = {server.port()}});
  invalid_certs.settings.dangerous_accept_invalid_certs = true;
  EXPECT_EQ(outcome(check_for_release(invalid_certs)), "version 3.2.0");

  // Host names alone cannot be switched off: the client is not built and nothing is sent.
  const std::size_t before = server.connections();
  auto hostnames_only = make_checker({url, url}, Seam{.ports = {server.port()}});
  hostnames_only.settings.dangerous_accept_invalid_hostnames = true;
  const auto result = check_for_release(hostnames_only);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClientFailure);
  EXPECT_EQ(result.error().message(), "builder error");
  // Connections are compared, not requests, because a refused handshake would also leave the
  // request count unchanged. An equal count shows that neither of the two endpoints was even
  // contacted.
  EXPECT_EQ(server.connections(), before);
}

TEST(ServerTrust, WithoutAHookTheClientUsesTheSystemStoreOnly) {
  const HttpClientSettings defaults =
      updater_client_settings(UpdaterSettings{}, std::nullopt, false, std::nullopt, nullptr, kPackageSizeLimit);
  EXPECT_TRUE(defaults.ca_file.empty());
  EXPECT_TRUE(defaults.resolve.empty());
  EXPECT_FALSE(defaults.accept_invalid_certs);
  EXPECT_FALSE(defaults.accept_invalid_hostnames);
  EXPECT_EQ(defaults.silence_limit, std::chrono::seconds(60));
  EXPECT_EQ(defaults.user_agent, "parlour-updater/1.0.0");
  // libcurl's own default store is the system bundle.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // cainfo is null when libcurl was built without a default bundle path, and the path built from
  // it on the next line needs a real string.
  ASSERT_NE(info->cainfo, nullptr);
  EXPECT_TRUE(std::filesystem::exists(info->cainfo)) << info->cainfo;
}

}  // namespace
}  // namespace parlour::updater
