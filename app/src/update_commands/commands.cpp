/*
 * Runs the two update commands as coroutines: each passes the caller check, then looks for a
 * release through a checker built for that call. The result of a check is not kept, so installing
 * checks again and compares versions before it downloads the package and starts the installer.
 * Failures travel back as message text, and the executor decides where a body continues after a
 * wait.
 */
#include "update_commands/commands.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "context/app_context.hpp"
#include "portal/caller.hpp"
#include "update_commands/seam.hpp"
#include "updater/checker.hpp"
#include "updater/download.hpp"
#include "updater/endpoint.hpp"
#include "updater/installer.hpp"
#include "updater/settings.hpp"

namespace parlour::update {

namespace {

// Keeps the text and drops the error kind, since the page gets only a message.
Error message_of(const updater::UpdaterError& error) { return Error{error.message()}; }

// A fresh checker for this call alone, from the state the plug-in kept at start-up.
Result<updater::UpdateChecker> build_checker(shell::App& app) {
  // Null until the plug-in's init has stored the state, so the plug-in must be registered before
  // an update command runs.
  const auto* state = app.state<updater::UpdaterPluginState>();
  if (!state) {
    return Error{"state not managed for the updater: register the plug-in `updater` before the application is built"};
  }
  const auto& package = app.context().package_info;
  shell::App* owner = &app;  // lives for the process
  auto checker = updater::make_updater(*state, package.name, package.version, [owner] { owner->before_exit(); });
  if (!checker) return message_of(checker.error());
  if (const auto* seam = app.state<CommandSeam>(); seam && seam->client_hook) {
    checker->configure_client_hook = seam->client_hook;
  }
  return std::move(checker).value();
}

// The outcome of a fresh check; the checker is gone when it ends.
Task<Result<std::optional<updater::AvailableUpdate>>> check_once(shell::App& app, Executor resume) {
  // The checker stays in this coroutine's frame while the request runs, so the check can refer to
  // it across the wait.
  auto checker = build_checker(app);
  if (!checker) co_return checker.error();
  auto check = updater::check_for_release(*checker, std::move(resume));
  auto found = co_await check;
  if (!found) co_return message_of(found.error());
  co_return std::move(found).value();
}

}  // namespace

Task<Result<std::optional<std::string>>> check_for_update(std::string_view webview_label, shell::App& app,
                                                          Executor resume) {
  if (auto allowed = portal::ensure_local_ui_caller(webview_label); !allowed) co_return allowed.error();
  auto check = check_once(app, std::move(resume));
  auto found = co_await check;
  if (!found) co_return found.error();
  // An empty optional is a success that means no newer release, distinct from an error.
  if (!found->has_value()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move((*found)->version));
}

Task<Result<std::string>> install_update(std::string_view webview_label, shell::App& app, const std::string& version,
                                         Executor resume) {
  if (auto allowed = portal::ensure_local_ui_caller(webview_label); !allowed) co_return allowed.error();
  // Copied, not moved: the download below needs the same executor.
  auto check = check_once(app, resume);
  auto found = co_await check;
  if (!found) co_return found.error();
  if (!found->has_value()) co_return Error{std::string(kNoLongerAvailable)};
  const updater::AvailableUpdate update = std::move(found->value());
  // Byte for byte: the release installed is exactly the one the user agreed to.
  if (update.version != version) co_return Error{std::string(kUpdateChanged)};

  // The release record is a local of this frame, so it outlives the download awaited next.
  auto download = updater::download_package(update, std::move(resume));
  auto package = co_await download;
  if (!package) co_return message_of(package.error());

  const auto* seam = app.state<CommandSeam>();
  // A seam that sets only the client hook still takes the ordinary installer start.
  auto installed = seam && seam->install_platform
                       ? updater::install_package(update, *package, *seam->install_platform)
                       : updater::install_package(update, *package);
  if (!installed) co_return message_of(installed.error());
  // Only a start that did not end the process gets here.
  co_return "Update " + version + " installed. Restart the application to use it.";
}

}  // namespace parlour::update
