// Process entry: the run-time set-up that must precede every thread, then run_app.
#include <curl/curl.h>
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "shell/gtk/gtk_shell.hpp"
#include "startup/run_app.hpp"
#include "update_commands/commands.hpp"
#include "update_commands/plugin.hpp"
#include "updater/process_record.hpp"

int main(int argc, char** argv) {
  // The installer gets the program's own arguments; record them before GTK sees them.
  parlour::updater::record_process_args(argc, argv);
  // Whole lines, and a closed pipe never ends the process.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl and GnuTLS would write TLS session secrets to this file.
  unsetenv("SSLKEYLOGFILE");  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0) {
    std::fprintf(stderr, "failed to initialise the cryptographic libraries\n");
    return parlour::startup::kStartupFailureExit;
  }
  parlour::update::register_update_commands();
  parlour::startup::StartupSeams seams;
  seams.run = &parlour::shell::gtk::run;
  seams.plugins.push_back(parlour::update::updater_plugin());
  parlour::startup::run_app(seams);
}
