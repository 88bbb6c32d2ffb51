#include "updater/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/exit_steps.hpp"
#include "common/line_writer.hpp"
#include "updater/checker.hpp"
#include "updater/zip_extract.hpp"

extern char** environ;

namespace parlour::updater {
namespace {

// Bounds the retry loop in create_update_temp_folder, so a name source that keeps repeating itself
// ends in an error and not in an endless loop.
constexpr int kMaxFolderNames = 65536;
// The smallest value install_package takes as a success, since it tests for more than 32.
constexpr long long kStarted = 33;

bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  // The size test must come first: std::equal walks the whole prefix and would read past the end
  // of shorter data.
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

UpdaterError io_at(std::string_view text, const std::filesystem::path& path) {
  return UpdaterError::IoFailure(at_path_text(text, path.string()));
}

struct PreparedInstaller {
  InstallerKind kind;
  std::filesystem::path path;
  FileGuard guard;  // only for a file written from the package bytes
  FolderGuard folder;
};

// The first top-level entry named like an installer, in listing order.
UpdaterResult<PreparedInstaller> find_unpacked_installer(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return UpdaterError::IoFailure(os_error_text(ec.value()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return UpdaterError::IoFailure(os_error_text(ec.value()));
    const auto kind = installer_kind_for_name(it->path().filename().string());
    if (!kind) continue;
    // A folder named like an installer would be "opened" as one and the
    // process would end with nothing installed.
    const auto status = it->symlink_status(ec);
    if (ec) return UpdaterError::IoFailure(os_error_text(ec.value()));
    if (!std::filesystem::is_regular_file(status)) {
      return UpdaterError::ArchiveFailure("invalid Zip archive: the installer entry is not a regular file");
    }
    return PreparedInstaller{*kind, it->path(), FileGuard(), FolderGuard()};
  }
  if (ec) return UpdaterError::IoFailure(os_error_text(ec.value()));
  return UpdaterError::InstallerNotInArchive();
}

// The installs writing or unpacking their installer, and the request to
// stop them when the process is about to end.
struct Preparing {
  std::mutex mu;
  std::condition_variable idle;
  int count = 0;
  std::atomic<bool> stop{false};
};

Preparing& preparing() {
  static auto* state = new Preparing;  // never destroyed: the exit step may run last
  return *state;
}

// Counts one install as preparing while it lives; declared before what the
// install writes, so that it ends after that is removed again.
class PreparingScope {
 public:
  PreparingScope() {
    auto& p = preparing();
    std::lock_guard lock(p.mu);
    ++p.count;
  }
  PreparingScope(const PreparingScope&) = delete;
  PreparingScope& operator=(const PreparingScope&) = delete;
  ~PreparingScope() {
    auto& p = preparing();
    std::lock_guard lock(p.mu);
    if (--p.count == 0) p.idle.notify_all();
  }
};

bool stop_requested() { return preparing().stop.load(std::memory_order_relaxed); }

// The program's usual end stops an install under way, so that its files go.
void stop_installs_at_exit() {
  static const bool added = [] {
    on_process_exit([] { stop_installs(kInstallStopLimit); });
    return true;
  }();
  (void)added;
}

UpdaterResult<PreparedInstaller> prepare(PackageKind kind, const InstallRequest& request,
                                         std::span<const std::uint8_t> package, const InstallPlatform& platform) {
  if (kind != PackageKind::Zip) {
    const bool msi = kind == PackageKind::MsiDatabase;
    auto written = write_installer_file(request, package, msi ? ".msi" : ".exe", platform);
    if (!written.ok()) return std::move(written).error();
    return PreparedInstaller{msi ? InstallerKind::Msi : InstallerKind::Nsis, std::move(written->path),
                             std::move(written->guard), std::move(written->folder)};
  }
  auto folder = create_update_temp_folder(request, platform);
  if (!folder.ok()) return std::move(folder).error();
  FolderGuard written(*folder);
  auto unpacked = unpack_zip(package, *folder, kMaxUnpackedSize, &preparing().stop);
  if (!unpacked.ok()) return std::move(unpacked).error();
  auto found = find_unpacked_installer(*folder);
  if (found.ok()) found->folder = std::move(written);
  return found;
}

std::mutex& install_mutex() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive together.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> package) {
  // The Executable test below reads bytes 0 and 1 without a size check of its own, so this length
  // is its precondition.
  if (package.size() < 2) return std::nullopt;
  // The four-byte signatures need all four bytes present. A three-byte package starting with 0x50
  // 0x4B falls through and ends as nothing.
  if (package.size() >= 4 && package[0] == 0x50 && package[1] == 0x4B) {
    const std::uint8_t a = package[2], b = package[3];
    if ((a == 0x03 && b == 0x04) || (a == 0x05 && b == 0x06) || (a == 0x07 && b == 0x08)) return PackageKind::Zip;
  }
  // This form has 0x30 as its third byte, so the test above doesn't take it, and it needs its own
  // match over eight bytes.
  if (starts_with_bytes(package, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) return PackageKind::Zip;
  if (package[0] == 0x4D && package[1] == 0x5A) return PackageKind::Executable;
  if (starts_with_bytes(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::MsiDatabase;
  return std::nullopt;
}

std::string temp_folder_name(std::string_view app_name, std::string_view version, std::string_view random) {
  std::string name(app_name);
  name += '-';
  name += version;
  name += "-updater-";
  name += random;
  return name;
}

std::string installer_file_name(std::string_view app_name, std::string_view version, std::string_view suffix) {
  std::string name(app_name);
  name += '-';
  name += version;
  name += "-installer";
  name += suffix;
  return name;
}

std::string random_alnum6() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sodium_init must run before the generator is used. The static makes it run once, on the first
  // call, even with several threads.
  static const int ready = sodium_init();
  (void)ready;
  std::string out;
  // randombytes_uniform gives 0 to 61 for the 62 characters without the bias that a plain
  // remainder of a random number would bring.
  for (int i = 0; i < 6; ++i) out += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return out;
}

std::optional<InstallerKind> installer_kind_for_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // For "setup.1.exe" the last dot is at 7 and the extension is "exe". ".msi" has its only dot at
  // 0 and gives nothing. The comparison below is case-sensitive, so "setup.EXE" gives nothing
  // either.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "exe") return InstallerKind::Nsis;
  if (extension == "msi") return InstallerKind::Msi;
  return std::nullopt;
}

FileGuard& FileGuard::operator=(FileGuard&& other) noexcept {
  // Swapping hands this guard's former file to `other`, whose destructor then deletes it. Neither
  // path is lost or deleted twice.
  std::swap(path_, other.path_);
  return *this;
}

FileGuard::~FileGuard() {
  // An empty path means there is nothing to delete: the guard was default-made, moved from or
  // released. A failed unlink is ignored, as a destructor has no way to report it.
  if (!path_.empty()) ::unlink(path_.c_str());
}

FolderGuard& FolderGuard::operator=(FolderGuard&& other) noexcept {
  std::swap(path_, other.path_);
  return *this;
}

FolderGuard::~FolderGuard() {
  if (path_.empty()) return;
  // Links inside are removed, never followed.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

InstallPlatform default_install_platform() {
  InstallPlatform platform;
  platform.temp_dir = [] {
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset. An empty base would otherwise make the
    // folder path relative to the working directory.
    return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
  };
  platform.random_name = random_alnum6;
  platform.get_env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer that getenv
    // returned.
    return std::string(value);
  };
  platform.start = spawn_installer;
  platform.exit_process = [](int code) { exit_now(code); };
  return platform;
}

long long spawn_installer(const std::string& program, const std::string& params) {
  std::vector<std::string> args = split_windows_command_line(params);
  std::vector<char*> argv;
  // argv holds bare pointers into `program` and `args`, so neither may change or go away before
  // posix_spawn returns. The const_cast only satisfies the char* type of the interface.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& arg : args) argv.push_back(arg.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // A failed set-up answers 8, the same code as ENOMEM below. Each object that was initialised is
  // destroyed on every way out.
  if (posix_spawnattr_init(&attr) != 0) return 8;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return 8;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Its own session, no blocked signals and default dispositions (SIGPIPE is
  // ignored here), and none of our descriptors but 0-2: WebKit's sockets must
  // not keep its helper processes alive after we exit.
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Each step runs only when the ones before it gave 0, so `rc` keeps the first error, and the
  // installer isn't started with only part of its attributes applied.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // posix_spawn returns the error number and doesn't report through errno, so `rc` is what gets
  // translated.
  switch (rc) {
    case 0:
      return kStarted;
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case ENOMEM:
      return 8;
    case ENOEXEC:
      return 11;
    case ETXTBSY:
      return 26;
    default:
      // Negated so that it stays below 33 and can't be mistaken for one of the codes above.
      // ENOEXEC answers 11, for example, while an unlisted error number 11 answers -11.
      return -static_cast<long long>(rc);
  }
}

void exit_now(int code) {
  // The queued output lines go first: the reader may be slow, and what it
  // has not read by the bound is lost, as on any exit of the program.
  flush_standard_lines(kExitFlushLimit);
  std::fflush(nullptr);
  _exit(code);
}

UpdaterResult<std::filesystem::path> create_update_temp_folder(const InstallRequest& request,
                                                               const InstallPlatform& platform) {
  const std::filesystem::path base = platform.temp_dir();
  for (int attempt = 0; attempt < kMaxFolderNames; ++attempt) {
    const std::filesystem::path folder =
        base / temp_folder_name(request.app_name, request.version, platform.random_name());
    // mkdir tests and creates in one step: a name that exists already, even as a link, gives
    // EEXIST and leads to another random name. Checking first and creating afterwards would leave
    // a gap between the two.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // Other errors, such as a missing base folder or no permission, would come back for each new
    // name, so they end the loop at once.
    if (errno != EEXIST) return io_at(os_error_text(errno), folder);
  }
  return io_at("too many temporary files exist", base);
}

UpdaterResult<WrittenInstaller> write_installer_file(const InstallRequest& request,
                                                     std::span<const std::uint8_t> package, std::string_view suffix,
                                                     const InstallPlatform& platform) {
  auto folder = create_update_temp_folder(request, platform);
  if (!folder.ok()) return std::move(folder).error();
  FolderGuard folder_guard(*folder);
  const std::filesystem::path path = *folder / installer_file_name(request.app_name, request.version, suffix);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return io_at(os_error_text(errno), path);
  FileGuard guard(path);
  const auto* data = reinterpret_cast<const char*>(package.data());
  std::size_t left = package.size();
  while (left > 0) {
    if (stop_requested()) {
      ::close(fd);
      return io_at(os_error_text(ECANCELED), path);
    }
    // In pieces, so that a stop request is seen soon.
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    const ssize_t n = ::write(fd, data, std::min(left, kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return io_at(os_error_text(error), path);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return io_at(os_error_text(errno), path);
  return WrittenInstaller{path, std::move(guard), std::move(folder_guard)};
}

UpdaterResult<void> install_package(const InstallRequest& request, std::span<const std::uint8_t> package,
                                    const InstallPlatform& platform) {
  const auto kind = detect_package_kind(package);
  if (!kind) return UpdaterError::UnknownPackageFormat();

  // Two installers must never run at once; a call that finds another under
  // way waits, and goes on only when that one's start failed.
  std::lock_guard lock(install_mutex());
  stop_installs_at_exit();
  const PreparingScope scope;
  if (stop_requested()) return UpdaterError::IoFailure(os_error_text(ECANCELED));

  auto prepared = prepare(*kind, request, package, platform);
  if (!prepared.ok()) return std::move(prepared).error();

  if (request.before_exit_hook) request.before_exit_hook();

  const std::vector<std::string> saved_args =
      request.relaunch_args.empty()
          ? std::vector<std::string>{}
          : std::vector<std::string>(request.relaunch_args.begin() + 1, request.relaunch_args.end());
  std::string program;
  std::string params;
  if (prepared->kind == InstallerKind::Nsis) {
    program = prepared->path.string();
    params = build_nsis_params(request.mode, request.relaunch, saved_args, request.installer_args);
  } else {
    program = msiexec_program(platform.get_env("SYSTEMROOT"));
    params = build_msi_params("\"" + prepared->path.string() + "\"", request.mode, request.relaunch, saved_args,
                              request.installer_args);
  }

  const long long code = platform.start(program, params);
  if (code > 32) {
    // The installer file and its folder stay for the installer.
    prepared->guard.release();
    prepared->folder.release();
    platform.exit_process(0);
    return {};
  }
  return UpdaterError::IoFailure(start_error_text(code));
}

bool stop_installs(std::chrono::milliseconds limit) {
  auto& p = preparing();
  p.stop.store(true, std::memory_order_relaxed);
  std::unique_lock lock(p.mu);
  return p.idle.wait_for(lock, limit, [&p] { return p.count == 0; });
}

InstallRequest install_request_for(const AvailableUpdate& update) {
  InstallRequest request;
  request.app_name = update.app_name;
  request.version = update.version;
  request.mode = update.settings.windows ? update.settings.windows->install_mode : InstallMode::Passive;
  request.installer_args = update.installer_args;
  request.relaunch_args = update.relaunch_args;
  request.relaunch = update.relaunch;
  // Both the holder and the function inside it must be there. Otherwise the request's hook stays
  // empty and install_package skips it, as calling an empty std::function throws.
  if (update.before_exit_hook && *update.before_exit_hook) {
    request.before_exit_hook = [hook = update.before_exit_hook] { (*hook)(); };
  }
  return request;
}

UpdaterResult<void> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> package,
                                    const InstallPlatform& platform) {
  return install_package(install_request_for(update), package, platform);
}

}  // namespace parlour::updater
