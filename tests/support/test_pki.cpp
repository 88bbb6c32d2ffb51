/*
 * Builds a throwaway certificate authority and its certificates by running the openssl command in
 * a temporary directory. The first test_pki call generates the fixed set once per process;
 * issue_certificate then signs further leaves with the same CA and caches them by their name list.
 * A failed step aborts the process.
 */
#include "test_pki.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace parlour::test {
namespace {

void run(const std::string& command) {
  // The output of openssl is dropped, so a failure prints the command to be rerun by hand.
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) {
    std::fprintf(stderr, "test_pki: command failed: %s\n", command.c_str());
    std::abort();
  }
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) {
    std::fprintf(stderr, "test_pki: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string make_dir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/parlour-test-pki-XXXXXX";
  // mkdtemp replaces the XXXXXX inside base itself, so base then holds the real path.
  if (mkdtemp(base.data()) == nullptr) {
    std::fprintf(stderr, "test_pki: mkdtemp failed\n");
    std::abort();
  }
  return base;
}

// A leaf certificate for `sans`, signed by the test CA.
void make_leaf(const std::string& dir, const std::string& name, const std::string& cn, const std::string& sans) {
  // The extensions go in through this file because openssl x509 -req does not copy them from the
  // request by default.
  const std::string ext = dir + "/" + name + ".ext";
  write_file(ext,
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=" + sans + "\n");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir + "/" + name +
      ".key -out " + dir + "/" + name + ".csr -subj '/CN=" + cn + "'");
  run("openssl x509 -req -in " + dir + "/" + name + ".csr -CA " + dir + "/ca.crt -CAkey " + dir +
      "/ca.key -CAcreateserial -days 2 -sha256 -out " + dir + "/" + name + ".crt -extfile " + ext);
}

TestPki generate() {
  TestPki pki;
  pki.dir = make_dir();
  const std::string& d = pki.dir;
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -sha256 -keyout " + d +
      "/ca.key -out " + d +
      "/ca.crt -subj '/CN=Parlour Test CA (test only)' -addext 'basicConstraints=critical,CA:TRUE' -addext "
      "'keyUsage=critical,keyCertSign,cRLSign'");
  make_leaf(d, "server", "updates.parlour.test",
            "DNS:updates.parlour.test,DNS:pkg.parlour.test,DNS:proxy.parlour.test,DNS:localhost,IP:127.0.0.1");
  // Signed by the same CA but for another name, so a client that trusts the CA can reject it only
  // by host name.
  make_leaf(d, "other", "elsewhere.test", "DNS:elsewhere.test");
  // Carries the server's name but is its own issuer, so trusting the CA does not make it valid.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -sha256 -keyout " + d +
      "/self.key -out " + d +
      "/self.crt -subj '/CN=updates.parlour.test' -addext 'subjectAltName=DNS:updates.parlour.test'");
  pki.ca_cert = d + "/ca.crt";
  pki.server_cert = d + "/server.crt";
  pki.server_key = d + "/server.key";
  pki.other_host_cert = d + "/other.crt";
  pki.other_host_key = d + "/other.key";
  pki.self_signed_cert = d + "/self.crt";
  pki.self_signed_key = d + "/self.key";
  return pki;
}

std::mutex issued_mutex;
std::map<std::string, CertificateFiles> issued;

}  // namespace

CertificateFiles issue_certificate(const std::string& subject_alt_names) {
  const TestPki& pki = test_pki();
  // Held through the openssl runs, so two threads cannot issue the same names twice or pick the
  // same file name.
  std::lock_guard lock(issued_mutex);
  if (auto it = issued.find(subject_alt_names); it != issued.end()) return it->second;
  const std::string name = "issued" + std::to_string(issued.size());
  // The first name, without its "DNS:" or "IP:" prefix, as the common name.
  std::string cn = subject_alt_names.substr(0, subject_alt_names.find(','));
  cn = cn.substr(cn.find(':') + 1);
  make_leaf(pki.dir, name, cn, subject_alt_names);
  CertificateFiles files{pki.dir + "/" + name + ".crt", pki.dir + "/" + name + ".key"};
  issued.emplace(subject_alt_names, files);
  return files;
}

const TestPki& test_pki() {
  static std::once_flag once;
  static TestPki pki;
  std::call_once(once, [] {
    pki = generate();
    // Removed when the process ends normally; the keys are worthless anyway.
    std::atexit([] {
      // The handler is registered after pki is constructed, so it runs before pki is destroyed and
      // can still read dir. The error code keeps a failed removal from throwing during exit.
      std::error_code ec;
      std::filesystem::remove_all(pki.dir, ec);
    });
  });
  return pki;
}

}  // namespace parlour::test
