// Installer start: turns a verified package into a running installer and
// ends the process with exit code 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/command_line.hpp"
#include "updater/error.hpp"

namespace parlour::updater {

struct AvailableUpdate;

enum class PackageKind { Zip, Executable, MsiDatabase };
enum class InstallerKind { Nsis, Msi };

// The package kind from the leading bytes only; nothing when none matches.
std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> package);

// "<app>-<version>-updater-<random>".
std::string temp_folder_name(std::string_view app_name, std::string_view version, std::string_view random);
// "<app>-<version>-installer<suffix>", suffix ".exe" or ".msi".
std::string installer_file_name(std::string_view app_name, std::string_view version, std::string_view suffix);
// Six characters drawn uniformly from A-Z, a-z, 0-9 (libsodium).
std::string random_alnum6();
// The installer kind of a folder entry's name: extension exactly "exe" or
// "msi" (the part after the last "."; a name whose only "." leads has none).
std::optional<InstallerKind> installer_kind_for_name(std::string_view name);

// What the start needs of the platform. Tests replace parts to record what
// would be started and to keep the process alive.
struct InstallPlatform {
  // The folder for temporary files.
  std::function<std::filesystem::path()> temp_dir;
  // The random part of a temporary folder name.
  std::function<std::string()> random_name;
  std::function<std::optional<std::string>(const char* name)> get_env;
  // Starts `program` with the parameter text, as ShellExecuteW's "open" would,
  // and answers like it: greater than 32 when started.
  std::function<long long(const std::string& program, const std::string& params)> start;
  // Ends the process. Only a test's version returns.
  std::function<void(int code)> exit_process;
};

// TMPDIR or /tmp, libsodium names, the environment, posix_spawn, exit_now.
InstallPlatform default_install_platform();

// The Linux start: posix_spawn of `program` itself (no shell, no search)
// with `params` split by the Windows rules, in a new session, with default
// signal handling and no descriptor above 2. Answers 33 when started, else
// the Windows code nearest to the failure (2, 3, 5, 8, 11, 26) or -errno.
long long spawn_installer(const std::string& program, const std::string& params);

// Writes out the queued output lines (waiting at most kExitFlushLimit for
// their reader) and flushes every C stream, then ends the process at once:
// no destructor or exit handler runs, so no other thread's state is torn
// down under it.
[[noreturn]] void exit_now(int code);

// What the start reads of the update being installed.
struct InstallRequest {
  std::string app_name;
  std::string version;
  InstallerMode mode = InstallerMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> relaunch_args;  // the program's own path first
  bool relaunch = true;
  // Runs the shell's clean-up before exit; returns once it has run.
  std::function<void()> before_exit_hook;
};

// Deletes the file it holds when dropped, unless released.
class FileGuard {
 public:
  FileGuard() = default;
  explicit FileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  FileGuard(FileGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  FileGuard& operator=(FileGuard&& other) noexcept;
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  ~FileGuard();
  // Keeps the file: it now belongs to the started installer.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Removes the temporary folder it holds, with all it contains, when dropped,
// unless released: what an install wrote goes again unless an installer
// was started from it.
class FolderGuard {
 public:
  FolderGuard() = default;
  explicit FolderGuard(std::filesystem::path path) : path_(std::move(path)) {}
  FolderGuard(FolderGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  FolderGuard& operator=(FolderGuard&& other) noexcept;
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard();
  // Keeps the folder: it now belongs to the started installer.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

struct WrittenInstaller {
  std::filesystem::path path;
  FileGuard guard;
  FolderGuard folder;  // the new folder that holds the file
};

// A new folder (mode 0700) directly in the temporary folder, with a fresh
// random name; up to 65,536 names are tried when taken.
UpdaterResult<std::filesystem::path> create_update_temp_folder(const InstallRequest& request,
                                                               const InstallPlatform& platform);

// A new temporary folder holding the package as the installer file, created
// new (O_EXCL, never through a link) with mode 0700. On a failure, neither
// is left.
UpdaterResult<WrittenInstaller> write_installer_file(const InstallRequest& request,
                                                     std::span<const std::uint8_t> package, std::string_view suffix,
                                                     const InstallPlatform& platform);

// Writes or unpacks the installer, runs the before-exit hook, starts the
// installer and ends the process with code 0. Returns only on a failure (or
// when the platform's exit returns); a failure leaves nothing of what it
// wrote, the folder included, while a started installer keeps its folder. One install runs at a time: a second call
// waits, and goes ahead only when the first one's start failed.
UpdaterResult<void> install_package(const InstallRequest& request, std::span<const std::uint8_t> package,
                                    const InstallPlatform& platform = default_install_platform());

// How long the program's end waits for an install under way to stop.
inline constexpr std::chrono::milliseconds kInstallStopLimit{2000};

// For the end of the process: an install still writing or unpacking its
// installer stops and removes what it wrote, and installs that come later
// fail at once (i/o error, operation cancelled). Waits up to `limit`; true
// when no install is left at work. The program's usual end calls it through
// its exit steps, added by the first install.
bool stop_installs(std::chrono::milliseconds limit);

// What the start reads of an update found by the check: the install mode of
// the settings' windows part (passive without one), the installer and
// relaunch arguments, the relaunch flag and the before-exit hook.
InstallRequest install_request_for(const AvailableUpdate& update);

UpdaterResult<void> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> package,
                                    const InstallPlatform& platform = default_install_platform());

}  // namespace parlour::updater
