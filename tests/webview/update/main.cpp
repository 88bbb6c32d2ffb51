#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <csignal>
#include <cstdlib>

#include "updater/process_record.hpp"

int main(int argc, char** argv) {
  // As main() does; the program path only, as if started without arguments.
  parlour::updater::record_process_args(1, argv);
  std::signal(SIGPIPE, SIG_IGN);
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0) return 2;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
