#include "updater/installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/exit_steps.hpp"
#include "common/line_writer.hpp"
#include "test_support.hpp"
#include "updater/checker.hpp"

namespace parlour::updater {
namespace {

using install_test::as_bytes;
using install_test::bytes_of;
using install_test::read_file;
using install_test::TempDir;
using install_test::ZipBuilder;
using Kind = UpdaterError::Kind;
namespace fs = std::filesystem;

// The blank and the apostrophe end up in folder names, file names and the msiexec line, so the
// path expectations also cover names that need quoting.
const std::string kApp = "Vesk's Parlour";
// Eight bytes, none of them NUL, so building the string from a literal keeps them all. The
// detection table cuts it to seven to show that the whole prefix is needed.
const std::string kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

TEST(DetectPackageKind, LeadingBytes) {
  using K = PackageKind;
  // Two bytes settle an executable, four a ZIP and eight an MSI database, and a shorter prefix
  // gives nullopt. PK00 alone proves nothing: the four bytes after it must be a ZIP start
  // themselves, so the row ending in 03 04 is a ZIP and the one ending in 03 05 is not.
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"", std::nullopt},
      {"M", std::nullopt},
      {"MZ", K::Executable},
      {"MZ anything", K::Executable},
      {"PK\x03", std::nullopt},
      {"PK", std::nullopt},
      {"PK\x03\x04", K::Zip},
      {"PK\x05\x06", K::Zip},
      {"PK\x07\x08", K::Zip},
      {"PK00PK\x03\x04", K::Zip},
      {"PK00PK\x03\x05", std::nullopt},
      {"PK\x01\x02\x03\x04\x05\x06", std::nullopt},
      {kMsiMagic.substr(0, 7), std::nullopt},
      {kMsiMagic, K::MsiDatabase},
      {kMsiMagic + "more", K::MsiDatabase},
      {"ZM", std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(detect_package_kind(as_bytes(bytes)), kind) << bytes;
}

TEST(InstallerNames, FolderAndFile) {
  EXPECT_EQ(temp_folder_name(kApp, "3.2.0", "Ab3dE9"), "Vesk's Parlour-3.2.0-updater-Ab3dE9");
  EXPECT_EQ(installer_file_name(kApp, "3.2.0", ".exe"), "Vesk's Parlour-3.2.0-installer.exe");
  EXPECT_EQ(installer_file_name(kApp, "3.2.0-rc.1+win", ".msi"), "Vesk's Parlour-3.2.0-rc.1+win-installer.msi");
}

// The 62 characters are 26 upper-case letters, 26 lower-case letters and 10 digits. The loop draws
// 2000 * 6 = 12000 of them, about 193 for each if they are evenly spread, so a missing one points
// to the generator and not to bad luck.
TEST(InstallerNames, RandomPartUsesTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string r = random_alnum6();
    ASSERT_TRUE(std::regex_match(r, std::regex("[A-Za-z0-9]{6}"))) << r;
    seen.insert(r.begin(), r.end());
  }
  EXPECT_EQ(seen.size(), 62u);
}

TEST(InstallerKindForName, ExtensionRules) {
  using K = InstallerKind;
  // The extension starts at the last dot and is compared with its case, and a name whose only dot
  // is the first character has none. So "..exe" counts, with "." as its stem, while ".exe",
  // "setup.Exe" and "setup.exe " with its final blank do not.
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"setup.exe", K::Nsis}, {"setup.msi", K::Msi},       {"SETUP.EXE", std::nullopt}, {"setup.Exe", std::nullopt},
      {".exe", std::nullopt}, {"..exe", K::Nsis},          {"a.tar.msi", K::Msi},       {"a.exe.txt", std::nullopt},
      {"exe", std::nullopt},  {"setup.", std::nullopt},    {"setup.exe ", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(installer_kind_for_name(name), kind) << name;
}

// A platform that records what would be started and keeps the process alive.
struct Recorder {
  // Parent directory for the update folders. folder() expects a single entry in it, so a test that
  // puts something else here has to build its paths itself.
  TempDir tmp;
  // Filled in call order with "hook", "start", "size N" and "exit N", so one comparison checks
  // both what happened and when.
  std::vector<std::string> events;
  std::string program, params;
  // Values above 32 count as started, so the default lets an install go through to the exit. Tests
  // set 32 or less to make the start fail.
  long long start_result = 42;
  // Handed out for SYSTEMROOT. While it is unset, the MSI route has to fall back on the bare name
  // msiexec.exe.
  std::optional<std::string> systemroot;
  std::vector<std::string> names;  // random parts to hand out, then real ones

  // The callbacks read the members when they are called, so a test may still change start_result,
  // systemroot or names after it has taken the platform.
  InstallPlatform platform() {
    InstallPlatform p;
    p.temp_dir = [this] { return tmp.path(); };
    p.random_name = [this] {
      // Real random parts come only from an empty list. Otherwise the entries are used front to
      // back and the last one stays: {"AAAAAA", "BBBBBB"} gives AAAAAA once and BBBBBB from then
      // on.
      if (names.empty()) return random_alnum6();
      std::string next = names.front();
      if (names.size() > 1) names.erase(names.begin());
      return next;
    };
    p.get_env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "SYSTEMROOT") return systemroot;
      return std::nullopt;
    };
    // For a bare program name such as msiexec.exe the existence check looks in the working
    // directory, so normally no size event follows the start.
    p.start = [this](const std::string& prog, const std::string& par) {
      events.push_back("start");
      program = prog;
      params = par;
      // The installer's file must be complete and closed when it starts.
      if (fs::exists(prog)) events.push_back("size " + std::to_string(fs::file_size(prog)));
      return start_result;
    };
    // Comes back to the caller, unlike a real exit, so install_package can return ok() and the
    // test can look at the files and events afterwards.
    p.exit_process = [this](int code) { events.push_back("exit " + std::to_string(code)); };
    return p;
  }
  InstallRequest request() {
    InstallRequest r;
    r.app_name = kApp;
    r.version = "3.2.0";
    // The first entry is the program itself and is not passed on: with nothing after it, the NSIS
    // line ends at /ARGS and the MSI line gets an empty LAUNCHAPPARGS.
    r.relaunch_args = {"/usr/bin/vesks-parlour"};
    r.before_exit_hook = [this] { events.push_back("hook"); };
    return r;
  }
  // The one update folder this test created.
  fs::path folder() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp.path())) found.push_back(e.path());
    // ASSERT macros need a function that returns void, so a wrong count is only recorded here. The
    // caller goes on with the first entry, or with an empty path if nothing was created.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }
};

// Looks at the entry itself and does not follow a link, so a link in place of the folder or the
// file would not pass with its target's mode.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

TEST(InstallPackage, ExecutableIsWrittenAndStartedAsNsis) {
  Recorder rec;
  // 2 + 3000 bytes, which the start callback reports below as "size 3002". A smaller number would
  // mean that the installer was started before its file was fully written.
  const std::string package = "MZ" + std::string(3000, '\x90');
  const auto result = install_package(rec.request(), as_bytes(package), rec.platform());
  ASSERT_TRUE(result.ok()) << result.error().message();  // the test's exit returns

  const fs::path folder = rec.folder();
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("Vesk's Parlour-3\\.2\\.0-updater-[A-Za-z0-9]{6}")))
      << folder;
  // Owner only: other users can neither list the folder nor change the installer between the write
  // and the start.
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  const fs::path file = folder / "Vesk's Parlour-3.2.0-installer.exe";
  EXPECT_EQ(rec.program, file.string());
  EXPECT_EQ(rec.params, "/P /UPDATE /R /ARGS");
  EXPECT_EQ(read_file(file), package);  // stays for the installer
  EXPECT_EQ(mode_of(file), fs::perms::owner_all);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "start", "size 3002", "exit 0"}));
}

// The shortest package that is accepted: detection asks for nothing beyond the two letters, and
// the file is written with just these bytes.
TEST(InstallPackage, TwoBytesOfMzAreAnExecutable) {
  Recorder rec;
  ASSERT_TRUE(install_package(rec.request(), as_bytes("MZ"), rec.platform()).ok());
  EXPECT_EQ(read_file(rec.program), "MZ");
}

TEST(InstallPackage, SavedAndInstallerArgumentsReachTheNsisLine) {
  Recorder rec;
  auto request = rec.request();
  request.relaunch_args = {"/usr/bin/vesks-parlour", "a b", R"(C:\my dir\)", "--x", "/y"};
  request.installer_args = {"/D=C:\\x"};
  request.mode = InstallerMode::Quiet;
  ASSERT_TRUE(install_package(request, as_bytes("MZ"), rec.platform()).ok());
  // Quiet mode gives /S where the default gives /P. "a b" is quoted for its blank, and the path
  // that ends in a backslash gets that backslash doubled so that it cannot escape the closing
  // quote. "/y" is quoted although it has no blank, while --x stays bare. The installer's own
  // arguments come last and go in as they are, without quoting.
  EXPECT_EQ(rec.params, R"(/S /UPDATE /R /ARGS "a b" "C:\my dir\\" --x "/y" /D=C:\x)");
}

TEST(InstallPackage, MsiDatabaseRunsThroughMsiexec) {
  // The first round has SYSTEMROOT set and expects the full path below System32, the second leaves
  // it unset and expects the bare program name.
  for (const auto& root : {std::optional<std::string>(R"(C:\Windows)"), std::optional<std::string>()}) {
    Recorder rec;
    rec.systemroot = root;
    ASSERT_TRUE(install_package(rec.request(), as_bytes(kMsiMagic + "db"), rec.platform()).ok());
    const fs::path file = rec.folder() / "Vesk's Parlour-3.2.0-installer.msi";
    EXPECT_EQ(read_file(file), kMsiMagic + "db");
    EXPECT_EQ(rec.program, root ? R"(C:\Windows\System32\msiexec.exe)" : "msiexec.exe");
    // The program is msiexec, so the written file shows up only as the quoted argument of /i. The
    // quotes are needed because the path contains blanks.
    EXPECT_EQ(rec.params, "/i \"" + file.string() + R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  }
}

TEST(InstallPackage, UnknownFormatTouchesNothing) {
  for (const std::string package : {"", "M", "PK\x03", "PK\x01\x02\x03\x04\x05\x06", "#!/bin/sh\n"}) {
    Recorder rec;
    const auto result = install_package(rec.request(), as_bytes(package), rec.platform());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Kind::UnknownPackageFormat);
    EXPECT_EQ(result.error().message(), "invalid updater binary format");
    // The format is decided before the folder is made and before the hook runs, which is why both
    // the event list and the directory tree are empty.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(rec.tmp.tree().empty());
  }
}

TEST(InstallPackage, FailedStartLeavesNothingBehind) {
  Recorder rec;
  rec.start_result = 31;
  const auto result = install_package(rec.request(), as_bytes("MZ"), rec.platform());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), Kind::IoFailure);
  EXPECT_EQ(result.error().message(), "no application is associated with the installer");
  EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "start", "size 2"}));  // hook once, before; no exit
  EXPECT_TRUE(rec.tmp.tree().empty());  // neither the file nor its folder
}

TEST(InstallPackage, StartResultsAtTheBoundary) {
  // 32 is the highest value that still means failure, and zero and negative values fail as well.
  // Together with the run for 33 below, this pins the limit between 32 and 33.
  for (const long long code : {32LL, 0LL, -5LL}) {
    Recorder rec;
    rec.start_result = code;
    const auto result = install_package(rec.request(), as_bytes("MZ"), rec.platform());
    ASSERT_FALSE(result.ok()) << code;
    EXPECT_EQ(result.error().message(), start_error_text(code));
  }
  Recorder started;
  started.start_result = 33;
  ASSERT_TRUE(install_package(started.request(), as_bytes("MZ"), started.platform()).ok());
  EXPECT_EQ(started.events.back(), "exit 0");
}

TEST(InstallPackage, ZipInstallerFromTheTopLevel) {
  {
    Recorder rec;
    const auto zip = ZipBuilder().file("readme.txt", "r").file("setup.exe", "MZ zipped", true).build();
    ASSERT_TRUE(install_package(rec.request(), zip, rec.platform()).ok());
    EXPECT_EQ(rec.program, (rec.folder() / "setup.exe").string());
    EXPECT_EQ(rec.params, "/P /UPDATE /R /ARGS");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "start", "size 9", "exit 0"}));
  }
  {
    Recorder rec;
    rec.start_result = 2;
    rec.names = {"Q1w2E3"};
    const auto zip = ZipBuilder().file("setup.msi", kMsiMagic).file("readme.txt", "r").build();
    const auto result = install_package(rec.request(), zip, rec.platform());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(rec.program, "msiexec.exe");
    const fs::path folder = rec.tmp.path() / "Vesk's Parlour-3.2.0-updater-Q1w2E3";
    EXPECT_TRUE(rec.params.starts_with("/i \"" + (folder / "setup.msi").string() + "\" /passive")) << rec.params;
    // Nothing was started: the unpacked archive goes, with its folder.
    EXPECT_TRUE(rec.tmp.tree().empty());
  }
}

TEST(InstallPackage, ZipWithBothKindsStartsWhatTheListingYieldsFirst) {
  Recorder rec;
  const auto zip = ZipBuilder().file("a.msi", kMsiMagic).file("b.exe", "MZ").build();
  ASSERT_TRUE(install_package(rec.request(), zip, rec.platform()).ok());
  std::string first;
  // The order of directory_iterator is unspecified, so neither name can be expected outright. The
  // test lists the same unchanged folder again and relies on both listings giving the same first
  // entry.
  for (const auto& e : fs::directory_iterator(rec.folder())) {
    first = e.path().filename().string();
    break;
  }
  EXPECT_EQ(rec.program, first == "b.exe" ? (rec.folder() / "b.exe").string() : std::string("msiexec.exe"));
}

TEST(InstallPackage, ZipWithoutATopLevelInstaller) {
  struct Case {
    std::string name;
    ZipBuilder zip;
  };
  const std::vector<Case> cases = {
      {"only in a subfolder", ZipBuilder().folder("bin/").file("bin/setup.exe", "MZ")},
      {"upper-case extension", ZipBuilder().file("readme.txt", "r").file("SETUP.EXE", "MZ")},
      {"dot file", ZipBuilder().file(".exe", "MZ")},
      {"no installer at all", ZipBuilder().file("notes.txt", "n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const auto result = install_package(rec.request(), c.zip.build(), rec.platform());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Kind::InstallerNotInArchive);
    EXPECT_EQ(result.error().message(), "binary for the current target not found in the archive");
    EXPECT_TRUE(rec.events.empty());
    // What was unpacked goes again, with its folder.
    EXPECT_TRUE(rec.tmp.tree().empty()) << testing::PrintToString(rec.tmp.tree());
  }
}

TEST(InstallPackage, BadArchivesFailBeforeTheHookAndLeaveNothing) {
  struct Case {
    std::string name;
    ZipBuilder zip;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"escaping path", ZipBuilder().file("../../evil.exe", "MZ"), "invalid Zip archive: invalid file path"},
      {"link", ZipBuilder().symlink("setup.exe", "/bin/sh"), "unsupported Zip archive: symbolic links"},
      {"folder named like an installer", ZipBuilder().folder("setup.exe/").file("setup.exe/x", "MZ"),
       "invalid Zip archive: the installer entry is not a regular file"},
      {"implied folder named like an installer", ZipBuilder().file("tool.msi/x", "MZ"),
       "invalid Zip archive: the installer entry is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const auto result = install_package(rec.request(), c.zip.build(), rec.platform());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Kind::ArchiveFailure);
    EXPECT_TRUE(result.error().message().starts_with(c.prefix)) << result.error().message();
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(rec.tmp.tree().empty()) << testing::PrintToString(rec.tmp.tree());
  }
}

TEST(InstallPackage, TemporaryFolderFailures) {
  {
    Recorder rec;
    auto platform = rec.platform();
    const fs::path missing = rec.tmp.path() / "missing";
    platform.temp_dir = [missing] { return missing; };
    // A fixed random part makes the folder name predictable, so the complete message can be
    // compared below.
    rec.names = {"Q1w2E3"};
    const auto result = install_package(rec.request(), as_bytes("MZ"), platform);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Kind::IoFailure);
    // The path in the message is the update folder that could not be made, random part included,
    // and not the missing parent.
    EXPECT_EQ(result.error().message(), os_error_text(ENOENT) + " at path \"" +
                                            (missing / "Vesk's Parlour-3.2.0-updater-Q1w2E3").string() + "\"");
    EXPECT_TRUE(rec.events.empty());
  }
  {
    // A taken name is tried again with a new one.
    Recorder rec;
    rec.names = {"AAAAAA", "BBBBBB"};
    fs::create_directory(rec.tmp.path() / "Vesk's Parlour-3.2.0-updater-AAAAAA");
    ASSERT_TRUE(install_package(rec.request(), as_bytes("MZ"), rec.platform()).ok());
    EXPECT_EQ(rec.program, (rec.tmp.path() / "Vesk's Parlour-3.2.0-updater-BBBBBB" /
                            "Vesk's Parlour-3.2.0-installer.exe").string());
  }
  {
    Recorder rec;
    rec.names = {"AAAAAA"};
    fs::create_directory(rec.tmp.path() / "Vesk's Parlour-3.2.0-updater-AAAAAA");
    int asked = 0;
    auto platform = rec.platform();
    platform.random_name = [&asked] {
      ++asked;
      return std::string("AAAAAA");
    };
    const auto result = install_package(rec.request(), as_bytes("MZ"), platform);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "too many temporary files exist at path \"" + rec.tmp.path().string() + "\"");
    // The search gives up after 65536 taken names, so a name source that repeats itself cannot
    // keep it going for ever. The message then names the parent directory, because no single
    // folder name is the cause.
    EXPECT_EQ(asked, 65536);
  }
  {
    // Quotes and backslashes in the path are escaped.
    Recorder rec;
    auto platform = rec.platform();
    platform.temp_dir = [&rec] { return rec.tmp.path() / "no\"such\\dir"; };
    rec.names = {"Q1w2E3"};
    const auto result = install_package(rec.request(), as_bytes("MZ"), platform);
    ASSERT_FALSE(result.ok());
    // The literal is escaped once for C++: the message itself reads no\"such\\dir, so the quote
    // and the backslash have each gained one backslash.
    EXPECT_NE(result.error().message().find("no\\\"such\\\\dir"), std::string::npos) << result.error().message();
  }
}

// The write fails part-way (file size limit): the part is deleted with its
// folder, and nothing is started. Runs in a child so the limit
// stays there.
TEST(InstallPackageDeathTest, WriteFailureDeletesThePartlyWrittenFile) {
  Recorder rec;
  auto child = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = install_package(rec.request(), as_bytes("MZ" + std::string(5000, 'x')), rec.platform());
        const bool ok = !result.ok() && result.error().kind() == Kind::IoFailure &&
                        result.error().message().starts_with(os_error_text(EFBIG) + " at path \"") &&
                        result.error().message().ends_with("Vesk's Parlour-3.2.0-installer.exe\"") &&
                        rec.events.empty() && rec.tmp.tree().empty();
        std::fprintf(stderr, "%s\n", ok ? "as expected" : result.ok() ? "ok?" : result.error().message().c_str());
        std::fflush(stderr);
        _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "as expected");
}

// The program's end stops an unpack under way: what it wrote goes, nothing
// is started, and a later install fails at once. In a child, since the stop
// holds for the rest of the process.
TEST(InstallPackageDeathTest, TheProgramsEndStopsAnUnpackAndRemovesItsFiles) {
  Recorder rec;
  ZipBuilder many;
  for (int i = 0; i < 20000; ++i) many.file("data/file" + std::to_string(i) + ".bin", std::string(512, 'd'));
  many.file("setup.exe", "MZ");
  const auto zip = many.build();
  auto child = [&] {
    UpdaterResult<void> result = UpdaterError::NoEndpoints();
    std::thread install([&] { result = install_package(rec.request(), zip, rec.platform()); });
    // Once the unpack has written something, the program ends as it does when its window closes.
    while (rec.tmp.tree().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run_process_exit_steps();
    const bool stopped_in_time = stop_installs(std::chrono::milliseconds(0));  // none left at work
    install.join();
    const auto later = install_package(rec.request(), as_bytes("MZ"), rec.platform());
    const bool ok = stopped_in_time && !result.ok() && result.error().kind() == Kind::ArchiveFailure &&
                    result.error().message() == "i/o error: " + os_error_text(ECANCELED) && rec.events.empty() &&
                    rec.tmp.tree().empty() && !later.ok() && later.error().kind() == Kind::IoFailure &&
                    later.error().message() == os_error_text(ECANCELED) && rec.tmp.tree().empty();
    std::fprintf(stderr, "%s\n", ok ? "as expected" : result.ok() ? "ok?" : result.error().message().c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "as expected");
}

// Only one install runs at a time: the second waits while the first one's
// start is under way, and goes on when that start fails.
TEST(InstallPackage, ASecondCallWaitsForTheFirst) {
  Recorder rec;
  std::mutex m;
  std::condition_variable cv;
  // Both flags are guarded by m and share cv: the first tells the main thread that call 1 is
  // inside start, the second lets that call go on.
  bool first_in_start = false, release_first = false;
  std::vector<std::string> order;
  auto platform = rec.platform();
  int calls = 0;
  platform.start = [&](const std::string&, const std::string&) -> long long {
    std::unique_lock lock(m);
    const int call = ++calls;
    order.push_back("start " + std::to_string(call));
    if (call == 1) {
      first_in_start = true;
      cv.notify_all();
      // Waiting gives up m, so the main thread can read the order while this call is still inside
      // start. The predicate also covers wake-ups meant for the other waiter.
      cv.wait(lock, [&] { return release_first; });
      order.push_back("first fails");
      return 31;
    }
    return 31;
  };
  auto request = rec.request();
  request.before_exit_hook = [&] {
    std::lock_guard lock(m);
    order.push_back("hook");
  };
  // Begins as a different error from the IoFailure expected at the end, so a result that was never
  // assigned would not pass.
  UpdaterResult<void> first_result = UpdaterError::NoEndpoints();
  std::thread first([&] { first_result = install_package(request, as_bytes("MZ"), platform); });
  {
    std::unique_lock lock(m);
    // The second thread may be created only after this point, otherwise it could be the one that
    // gets in first.
    cv.wait(lock, [&] { return first_in_start; });
  }
  UpdaterResult<void> second_result = UpdaterError::NoEndpoints();
  std::thread second([&] { second_result = install_package(request, as_bytes("MZ"), platform); });
  // Nothing signals that the second call is waiting, so it gets some time to arrive. The delay
  // cannot make a working lock fail; it only gives a missing one the chance to show up in the
  // order.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // This scope has to end before the joins, because the first thread needs m back to leave its
    // wait.
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"hook", "start 1"}));  // the second has not begun
    release_first = true;
    cv.notify_all();
  }
  first.join();
  second.join();
  // The second hook comes after "first fails", so the waiting call had not even run its hook while
  // the first install was under way.
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "start 1", "first fails", "hook", "start 2"}));
  EXPECT_EQ(first_result.error().kind(), Kind::IoFailure);
  EXPECT_EQ(second_result.error().kind(), Kind::IoFailure);
}

// ---- The real exit and the real start ----

// The hook runs first, buffered output is flushed, the exit code is 0, and
// the installer file stays.
TEST(InstallPackageDeathTest, ExitsWithCodeZeroAfterTheHook) {
  Recorder rec;
  auto child = [&] {
        // Static, because stderr still uses the buffer while the process is ending.
        static char buffer[4096];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);  // lost unless flushed
        auto platform = rec.platform();
        platform.start = [](const std::string&, const std::string&) {
          std::fputs("installer started\n", stderr);
          return 42LL;
        };
        platform.exit_process = [](int code) { exit_now(code); };
        auto request = rec.request();
        request.before_exit_hook = [] { std::fputs("hook ran\n", stderr); };
        (void)install_package(request, as_bytes("MZ payload"), platform);
        // Reached only if the exit call came back. Code 3 and the extra text then tell this case
        // apart from a proper exit.
        std::fputs("returned\n", stderr);
        std::fflush(stderr);
        _exit(3);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "hook ran\ninstaller started\n");
  // Parent and child share the directory but not their memory, so the file on disk is checked here
  // and not the Recorder's events.
  EXPECT_EQ(read_file(rec.folder() / "Vesk's Parlour-3.2.0-installer.exe"), "MZ payload");
}

// The lines queued for standard output before the exit that follows the
// start reach a reader that is slow to read (up to the exit's bound), and a
// reader that never reads holds the exit no longer than that bound.
TEST(InstallPackageDeathTest, TheExitAfterTheStartDrainsTheQueuedLines) {
  // About 500 KB: many times what the pipe holds, within what the queue holds.
  constexpr int kLines = 5000;
  auto numbered = [](int i) { return "line " + std::to_string(i) + " " + std::string(90, 'x'); };
  struct Case {
    const char* name;
    bool reads;  // after a pause, or only once the child has ended
  };
  for (const Case& c : {Case{"slow reader", true}, Case{"reader that never reads", false}}) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      auto platform = rec.platform();
      platform.start = [&](const std::string&, const std::string&) {
        for (int i = 0; i < kLines; ++i) stdout_lines().write(numbered(i));
        stdout_lines().write("installer started");
        return 42LL;
      };
      platform.exit_process = [](int code) { exit_now(code); };
      (void)install_package(rec.request(), as_bytes("MZ payload"), platform);
      _exit(3);
    }
    ::close(fds[1]);
    const auto began = std::chrono::steady_clock::now();
    int status = -1;
    if (c.reads) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      // The bound is 2 s; 10 s only tells a hang from a slow machine.
      while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - began < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;  // every copy of the write end is closed: the child has ended
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (c.reads) ::waitpid(pid, &status, 0);
    const auto took = std::chrono::steady_clock::now() - began;
    if (!WIFEXITED(status)) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (c.reads) {
      std::string expected;
      for (int i = 0; i < kLines; ++i) expected += numbered(i) + "\n";
      expected += "installer started\n";
      EXPECT_EQ(text.size(), expected.size()) << "lines lost at the exit";
      EXPECT_TRUE(text == expected) << "the lines are not all there in order";
    } else {
      EXPECT_LT(took, std::chrono::seconds(10)) << "the exit waited for a reader that never reads";
      EXPECT_LT(text.size(), kLines * numbered(0).size()) << "a reader that never read got everything?";
    }
  }
}

// A shell script as the installer: the real spawn passes the split
// arguments unchanged, with no descriptor above 2, and the process exits 0.
TEST(InstallPackageDeathTest, SpawnsTheInstallerWithItsArguments) {
  Recorder rec;
  // Lies beside the update folder, so folder(), which expects a single entry, cannot be used in
  // this test.
  const fs::path out = rec.tmp.path() / "out";
  // The arguments go to a .tmp file, then the descriptors are listed, and the rename comes last.
  // Once "out" exists, both results are complete.
  const std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s|\\n' \"$a\"; done > \"$INSTALL_TEST_OUT.tmp\"\n"
      "ls /proc/$$/fd > \"$INSTALL_TEST_OUT.fds\"\n"
      "mv \"$INSTALL_TEST_OUT.tmp\" \"$INSTALL_TEST_OUT\"\n";
  // As a bare package these bytes would be refused as an unknown format. Inside an archive the
  // name decides, so the script can take the place of setup.exe.
  const auto zip = ZipBuilder().file("setup.exe", script).build();
  // A descriptor the installer must not inherit.
  const int leak = ::open("/dev/null", O_RDONLY);
  // A descriptor made by dup2 does not carry the close-on-exec flag, so 77 would reach the
  // installer unless the spawn closes it.
  ASSERT_GE(::dup2(leak, 77), 0);
  auto child = [&] {
        ::setenv("INSTALL_TEST_OUT", out.c_str(), 1);
        auto platform = default_install_platform();
        platform.temp_dir = [&rec] { return rec.tmp.path(); };
        auto request = rec.request();
        // One argument for each quoting hazard: a blank, a quote, a final backslash, a leading
        // slash and an empty text. Each has to survive being joined into one line and split again.
        request.relaunch_args = {"/usr/bin/vesks-parlour", "a b", "q\"uote", "back\\slash\\", "/x", ""};
        // A request without a hook is valid, and the install goes straight on to the start.
        request.before_exit_hook = nullptr;
        (void)install_package(request, zip, platform);
        _exit(3);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  ::close(77);
  ::close(leak);
  // The script runs on after the child has exited, so the parent polls for its result, at most 200
  // * 50 ms = 10 seconds.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(out));
  // Each argument is closed by a bar, so the empty last one is visible as a line holding only the
  // bar.
  EXPECT_EQ(read_file(out), "/P|\n/UPDATE|\n/R|\n/ARGS|\na b|\nq\"uote|\nback\\slash\\|\n/x|\n|\n");
  const std::string fds = read_file(out.string() + ".fds");
  EXPECT_EQ(fds.find("77\n"), std::string::npos) << fds;
}

TEST(InstallPackage, RealStartFailuresKeepTheProcessRunning) {
  {
    // Not a Linux executable.
    Recorder rec;
    auto platform = default_install_platform();
    platform.temp_dir = [&rec] { return rec.tmp.path(); };
    platform.exit_process = [](int) { ADD_FAILURE() << "exit after a failed start"; };
    const auto result = install_package(rec.request(), as_bytes("MZ\x90\x00\x03"), platform);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "An attempt was made to load a program with an incorrect format. (os error 11)");
    EXPECT_TRUE(rec.tmp.tree().empty());
  }
  {
    // msiexec is not there.
    Recorder rec;
    auto platform = default_install_platform();
    platform.temp_dir = [&rec] { return rec.tmp.path(); };
    platform.get_env = [](const char*) { return std::optional<std::string>(); };
    platform.exit_process = [](int) { ADD_FAILURE() << "exit after a failed start"; };
    const auto result = install_package(rec.request(), as_bytes(kMsiMagic), platform);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "The system cannot find the file specified. (os error 2)");
    EXPECT_TRUE(rec.tmp.tree().empty());
  }
}

TEST(SpawnInstaller, MapsFailuresToWindowsCodes) {
  TempDir tmp;
  const fs::path plain = tmp.path() / "plain";
  // The unnamed stream is closed at the end of this statement, so the file is complete before its
  // mode is changed and it is spawned.
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // A missing file gives 2, a path that leads through a plain file gives 3, and something that
  // cannot be executed gives 5. All of them are below 33, so install_package treats them as failed
  // starts.
  EXPECT_EQ(spawn_installer((tmp.path() / "missing").string(), ""), 2);
  EXPECT_EQ(spawn_installer((plain / "x").string(), ""), 3);
  EXPECT_EQ(spawn_installer(tmp.path().string(), ""), 5);  // a folder
  EXPECT_EQ(spawn_installer(plain.string(), ""), 5);  // no execute bit, even for root
}

TEST(InstallPackage, ReadsTheAvailableUpdate) {
  Recorder rec;
  AvailableUpdate update;
  update.app_name = kApp;
  update.version = "3.2.0-rc.1";
  update.relaunch_args = {"/usr/bin/vesks-parlour", "--flag"};
  update.installer_args = {"x1"};
  int hook_runs = 0;
  update.before_exit_hook = std::make_shared<const BeforeExitHook>([&hook_runs] { ++hook_runs; });
  {
    ASSERT_TRUE(install_package(update, as_bytes("MZ"), rec.platform()).ok());
    EXPECT_EQ(rec.params, "/P /UPDATE /R /ARGS --flag x1");  // no windows part: passive
    EXPECT_EQ(fs::path(rec.program).filename(), "Vesk's Parlour-3.2.0-rc.1-installer.exe");
    EXPECT_EQ(hook_runs, 1);
  }
  // BasicUi takes away the /P of the default mode. The arguments in the settings must not appear:
  // x1 comes from the update's own list.
  update.settings.windows = WindowsSettings{InstallMode::BasicUi, {"ignored: the update's copy counts"}};
  // Without a relaunch, /R and /ARGS disappear together with the saved --flag, which leaves
  // "/UPDATE x1".
  update.relaunch = false;
  ASSERT_TRUE(install_package(update, as_bytes("MZ"), rec.platform()).ok());
  EXPECT_EQ(rec.params, "/UPDATE x1");
  // The same hook object ran once for each install, so calling install_package leaves the update
  // usable for another attempt.
  EXPECT_EQ(hook_runs, 2);
}

}  // namespace
}  // namespace parlour::updater
