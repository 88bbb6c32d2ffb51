// The program's hosts on loopback, for tests run under scripts/netns-run:
// HTTPS on 127.0.0.1:443 (and plain HTTP on :80) for both approved hosts,
// the update host and a foreign host, with a test CA that replaces the system
// bundle inside the namespace. The program itself is unchanged.
#pragma once

#include <memory>
#include <string>

#include "https_server.hpp"

namespace parlour::e2e {

class Sites {
 public:
  // False from ok() when not inside the namespaces (no right to mount or bind :443).
  Sites();
  bool ok() const { return ok_; }
  std::string why() const { return why_; }

  test::HttpsServer& https() { return *https_; }
  test::HttpsServer& http() { return *http_; }

  // The approved hosts of this build, the update host, and one more host.
  std::string site0() const;
  std::string site1() const;
  std::string update_host() const;
  static constexpr const char* kForeignHost = "foreign.example";

  // Serves `html` for every path of `host` over HTTPS.
  void page(const std::string& host, const std::string& path, const std::string& html);

 private:
  bool ok_ = false;
  std::string why_;
  std::unique_ptr<test::HttpsServer> https_;
  std::unique_ptr<test::HttpsServer> http_;
  std::mutex mu_;
  std::map<std::string, std::string> pages_;  // "host path" -> html
};

}  // namespace parlour::e2e
