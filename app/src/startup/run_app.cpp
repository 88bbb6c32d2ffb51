#include "startup/run_app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "common/line_writer.hpp"
#include "portal/dispatch.hpp"
#include "portal/state.hpp"
#include "startup/window_setup.hpp"

namespace parlour::startup {

namespace {

constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;
// The kernel keeps 15 bytes of a thread's name; this is the full one.
constexpr std::string_view kContextThreadName = "create generated app context now";
static_assert(kContextThreadName.size() == 32);

[[noreturn]] void stop(const std::string& message) {
  // Queued lines come first, this one last; _exit would lose them. A reader
  // that does not read holds the exit for the bounded flush only.
  stderr_lines().write(message);
  flush_standard_lines();
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(kStartupFailureExit);
}

// Lives on run_app's stack and is shared with the thread without a lock: run_app leaves it alone
// between creating and joining the thread.
struct ContextJob {
  const StartupSeams* seams;
  std::optional<context::AssetTable> assets;
  std::optional<context::AppContext> result;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  auto built = context_thread_entry(*job->seams, std::move(*job->assets));
  job->assets.reset();
  if (built) job->result.emplace(std::move(built).value());
  return nullptr;
}

}  // namespace

// On Linux, EAGAIN gives "EAGAIN (os error 11): Resource temporarily unavailable".
std::string os_error_debug(int code) {
  const char* name = strerrorname_np(code);
  std::string text = name ? name : "unknown error";
  text += " (os error " + std::to_string(code) + "): ";
  text += std::system_category().message(code);  // strerror's text, without its shared buffer
  return text;
}

Result<context::AppContext> context_thread_entry(const StartupSeams& seams, context::AssetTable assets) {
  try {
    return seams.build_context(std::move(assets));
  } catch (const std::exception& e) {
    stderr_lines().write(std::string("building the application context failed: ") + e.what());
    return Error{e.what()};
  } catch (...) {
    stderr_lines().write("building the application context failed");
    return Error{"unknown failure"};
  }
}

void run_app(const StartupSeams& seams) {
  shell::Builder builder;
  for (const auto& plugin : seams.plugins) builder.plugins.push_back(plugin);

  if (!builder.state.emplace<portal::AppState>())
    stop("state for type 'parlour::portal::AppState' is already managed");
  builder.command_handler = &portal::dispatch_command;
  builder.setup = &setup_window_and_webviews;

  ContextJob job{&seams, seams.asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  // By pthread convention the error number is returned, not left in errno, so rc itself goes into
  // the message.
  const int rc = seams.create_thread(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop("unable to create thread with 8MiB stack: " + os_error_debug(rc));
  // A name is a help for debuggers only; failing to set it is no failure.
  pthread_setname_np(thread, std::string(kContextThreadName.substr(0, 15)).c_str());
  pthread_join(thread, nullptr);
  if (!job.result) stop("the generated application context failed during its creation");

  auto result = seams.run(std::move(builder), std::move(*job.result));
  stop("error while running application: " + (result ? std::string("the event loop ended") : result.error().text));
}

}  // namespace parlour::startup
