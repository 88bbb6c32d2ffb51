// Certificates for loopback TLS tests, made fresh in a temporary folder the
// first time they are asked for. Nothing here is ever trusted outside a test:
// the CA exists only for the life of the test process's temporary folder.
#pragma once

#include <string>

namespace parlour::test {

struct TestPki {
  std::string dir;
  // The test CA that a client adds through its test seam.
  std::string ca_cert;
  // Signed by the test CA for updates.parlour.test, pkg.parlour.test,
  // proxy.parlour.test, localhost and 127.0.0.1.
  std::string server_cert;
  std::string server_key;
  // Signed by the test CA, but only for elsewhere.test.
  std::string other_host_cert;
  std::string other_host_key;
  // Self-signed for updates.parlour.test: no CA vouches for it.
  std::string self_signed_cert;
  std::string self_signed_key;
};

// Generated once per process with the openssl command; aborts the test
// process with a message when that fails.
const TestPki& test_pki();

struct CertificateFiles {
  std::string cert;
  std::string key;
};

// A leaf certificate signed by the test CA for `subject_alt_names`, written
// as openssl takes it ("DNS:kelo.test,DNS:orvex.test,IP:127.0.0.1"). Made
// once per distinct list; safe to call from several threads.
CertificateFiles issue_certificate(const std::string& subject_alt_names);

}  // namespace parlour::test
