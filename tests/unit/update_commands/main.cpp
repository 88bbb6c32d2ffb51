#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <csignal>

#include "updater/process_record.hpp"

int main(int argc, char** argv) {
  // As the program does before any thread starts. Only the program path is
  // recorded: the program is started without arguments of its own.
  parlour::updater::record_process_args(1, argv);
  std::signal(SIGPIPE, SIG_IGN);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0) return 2;
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  curl_global_cleanup();
  return rc;
}
