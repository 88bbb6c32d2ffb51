/*
 * Answers for the program's hosts on loopback from a table of pages keyed by host and path. The
 * constructor turns the host names into a certificate and a hosts file, binds that file and the
 * test CA, then opens both listeners with one shared handler. page() fills the table under the
 * mutex that the handler takes to read it, so pages can change while the servers run. A failed
 * step leaves its reason in why_ and ok_ false.
 */
#include "sites.hpp"

#include <fstream>
#include <sstream>

#include "portal/sites.hpp"
#include "program.hpp"
#include "test_pki.hpp"
#include "url/url.hpp"

namespace parlour::e2e {

namespace {

std::string update_host_of_build() {
  auto url = url::parse(PARLOUR_UPDATE_ENDPOINT_FOR_TESTS);
  return url && url->host ? *url->host : std::string("updates.lanternparlour.example");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string Sites::site0() const { return std::string(portal::PORTAL_SITES[0].url).substr(8, std::string(portal::PORTAL_SITES[0].url).size() - 9); }
std::string Sites::site1() const { return std::string(portal::PORTAL_SITES[1].url).substr(8, std::string(portal::PORTAL_SITES[1].url).size() - 9); }
std::string Sites::update_host() const { return update_host_of_build(); }

Sites::Sites() {
  const std::string hosts[] = {site0(), site1(), update_host(), kForeignHost};
  std::string names, lines = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& h : hosts) {
    names += (names.empty() ? "DNS:" : ",DNS:") + h;
    lines += "127.0.0.1 " + h + "\n";
  }
  const auto cert = test::issue_certificate(names);
  if (!install_test_network(lines, read_file(test::test_pki().ca_cert))) {
    why_ = "cannot bind the test hosts file and CA bundle (run under scripts/netns-run)";
    return;
  }
  auto handler = [this](const test::RecordedRequest& request) {
    std::string host = request.header("Host").value_or("");
    // The table's keys carry no port, so a.example:443 is looked up as a.example.
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    std::lock_guard lock(mu_);
    auto it = pages_.find(host + " " + request.path());
    // An exact path wins; a page stored under the path * answers the host's other paths.
    if (it == pages_.end()) it = pages_.find(host + " *");
    if (it == pages_.end()) return test::Response::text(404, "not found");
    return test::Response::text(200, it->second, "text/html; charset=utf-8");
  };
  try {
    test::HttpsServer::Options tls;
    tls.cert_file = cert.cert;
    tls.key_file = cert.key;
    tls.port = 443;
    https_ = std::make_unique<test::HttpsServer>(tls);
    test::HttpsServer::Options plain;
    plain.tls = false;
    plain.port = 80;
    http_ = std::make_unique<test::HttpsServer>(plain);
  } catch (const std::exception& e) {
    why_ = std::string("cannot listen on 127.0.0.1:443/80: ") + e.what();
    return;
  }
  // Unrouted paths fall to the page table.
  https_->fallback(handler);
  http_->fallback(handler);
  ok_ = true;
}

void Sites::page(const std::string& host, const std::string& path, const std::string& html) {
  std::lock_guard lock(mu_);
  pages_[host + " " + path] = html;
}

}  // namespace parlour::e2e
