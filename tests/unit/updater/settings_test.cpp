/*
 * Covers the path from a JSON settings value to a ready update checker. read_updater_settings
 * checks the JSON and gives either typed settings or one fault text, init_updater_plugin turns
 * that into a plugin state or a start-up error that names the plugin, and make_updater combines
 * the state with the app name, running version, process data and exit hook. A table feeds the
 * refusals, and the other tests inspect the fields that come out. The last test writes the
 * process-wide argument record first, because the make_updater call after it takes its process
 * data from there.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/checker.hpp"
#include "updater/json_document.hpp"
#include "updater/settings.hpp"

namespace parlour::updater {
namespace {

using nlohmann::json;

// A parse failure marks the test as failed and returns a null value, since the fatal ASSERT macros
// cannot be used in a function that returns something.
json doc(std::string_view text) {
  auto parsed = parse_json_document(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : json();
}

// The refusal table compares the whole text with this, while the start-up test looks for it inside
// a longer message.
const std::string kNotSecure = "The configured updater endpoint must use a secure protocol like `https`.";

TEST(UpdaterSettings, RefusedSettings) {
  struct Case {
    std::string settings;
    std::string reason;
  };
  // Each row holds a settings text and the one fault it must give, or <ok> if it is accepted. In
  // the accepted row the key starts with a blank, so it matches no known key and its value 1 is
  // never checked for being a boolean. Both spellings of a key count as the same field, and the
  // fault names the camel-case one.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected the updater settings (a map)"},
      {"\"x\"", "invalid type: string \"x\", expected the updater settings (a map)"},
      {"true", "invalid type: boolean `true`, expected the updater settings (a map)"},
      {"[]", "invalid type: sequence, expected the updater settings (a map)"},
      {"{}", "missing field `pubkey`"},
      {R"({"endpoints":[]})", "missing field `pubkey`"},
      {R"({"pubkey":null})", "invalid type: null, expected a string"},
      {R"({"pubkey":""," requireSignedVersion":1})", "<ok>"},  // unknown key, ignored
      {R"({"pubkey":"","endpoints":["http://u.example/"]})", kNotSecure},
      {R"({"pubkey":"","endpoints":["https://u.example/","ftp://u.example/"]})", kNotSecure},
      {R"({"pubkey":"","endpoints":["wss://u.example/"]})", kNotSecure},
      {R"({"pubkey":"","endpoints":"https://h/"})", "invalid type: string \"https://h/\", expected a sequence of URLs"},
      {R"({"pubkey":"","endpoints":[5]})", "invalid type: integer `5`, expected a string representing an URL"},
      {R"({"pubkey":"","endpoints":["/parlour/"]})", "relative URL without a base: \"/parlour/\""},
      {R"({"pubkey":"","requireSignedVersion":true,"require-signed-version":true})",
       "duplicate field `requireSignedVersion`"},
      {R"({"pubkey":"","allowDowngrades":false,"allow-downgrades":false})", "duplicate field `allowDowngrades`"},
      {R"({"pubkey":"","allowDowngrades":null})", "invalid type: null, expected a boolean"},
      {R"({"pubkey":"","requireSignedVersion":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"pubkey":"","dangerous-accept-invalid-certs":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"pubkey":"","windows":[]})", "invalid type: sequence, expected the windows installer settings (a map)"},
      {R"({"pubkey":"","windows":{"installMode":"Passive"}})",
       "unknown variant \"Passive\", expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey":"","windows":{"installMode":null}})", "invalid type: null, expected a string"},
      {R"({"pubkey":"","windows":{"install-mode":"quiet","installMode":"quiet"}})",
       "duplicate field `installMode`"},
      {R"({"pubkey":"","windows":{"installerArgs":"/S"}})",
       "invalid type: string \"/S\", expected a sequence of strings"},
      {R"({"pubkey":"","windows":{"installerArgs":["/S",1]}})", "invalid type: integer `1`, expected a string"},
      // Two faults: the first in byte order decides ("allowDowngrades" < "endpoints" < "pubkey").
      {R"({"pubkey":5,"allowDowngrades":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"pubkey":5,"endpoints":"x"})", "invalid type: string \"x\", expected a sequence of URLs"},
      // The alias sorts before the key: its fault comes first, and a second spelling is a
      // duplicate whatever its value.
      {R"({"pubkey":"","require-signed-version":"bad","requireSignedVersion":true})",
       "invalid type: string \"bad\", expected a boolean"},
      {R"({"pubkey":"","require-signed-version":true,"requireSignedVersion":"bad"})",
       "duplicate field `requireSignedVersion`"},
      // A type fault comes before the secure-protocol check.
      {R"({"endpoints":["http://u.example/"],"pubkey":"","requireSignedVersion":0})",
       "invalid type: integer `0`, expected a boolean"},
      // The missing key is reported only after the walk.
      {R"({"endpoints":["http://u.example/"]})", "missing field `pubkey`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    auto read = read_updater_settings(doc(c.settings));
    // Acceptance is mapped to a marker text, so one comparison covers both outcomes and error() is
    // read only after a refusal.
    EXPECT_EQ(read.ok() ? std::string("<ok>") : read.error().text, c.reason);
  }
}

TEST(UpdaterSettings, AcceptedSettingsAndDefaults) {
  auto minimal = read_updater_settings(doc(R"({"pubkey":""})"));
  ASSERT_TRUE(minimal.ok()) << minimal.error().text;
  // A missing list reads as empty and is no fault at this stage; make_updater is the step that
  // refuses to work without endpoints.
  EXPECT_TRUE(minimal->endpoints.empty());
  EXPECT_EQ(minimal->pubkey, "");
  EXPECT_FALSE(minimal->require_signed_version);
  EXPECT_FALSE(minimal->allow_downgrades);
  EXPECT_FALSE(minimal->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(minimal->dangerous_accept_invalid_certs);
  EXPECT_FALSE(minimal->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(minimal->windows.has_value());

  // Mixes both spellings, but gives each field once, as a second spelling would be a duplicate.
  // The keys installmode and endpoint match no known name, so they are ignored; under the right
  // name, "nonsense" would be refused as an unknown variant.
  auto full = read_updater_settings(doc(R"({
      "endpoints":["HTTPS://U.example/parlour/?action=updater&target=windows","https://b.example/"],
      "pubkey":"K","require-signed-version":true,"allow-downgrades":true,
      "dangerous-insecure-transport-protocol":false,"dangerousAcceptInvalidCerts":true,
      "dangerous-accept-invalid-hostnames":true,"windows":{"install-mode":"basicUi","installer-args":["/a","b c"],
      "installmode":"nonsense"},"endpoint":"ignored"})"));
  ASSERT_TRUE(full.ok()) << full.error().text;
  ASSERT_EQ(full->endpoints.size(), 2u);
  // Scheme and host come back in lower case while path and query are kept, so an endpoint typed
  // with HTTPS still passes the secure-protocol check.
  EXPECT_EQ(full->endpoints[0].href(), "https://u.example/parlour/?action=updater&target=windows");
  EXPECT_EQ(full->pubkey, "K");
  EXPECT_TRUE(full->require_signed_version);
  EXPECT_TRUE(full->allow_downgrades);
  EXPECT_TRUE(full->dangerous_accept_invalid_certs);
  EXPECT_TRUE(full->dangerous_accept_invalid_hostnames);
  ASSERT_TRUE(full->windows.has_value());
  EXPECT_EQ(full->windows->install_mode, InstallMode::BasicUi);
  EXPECT_EQ(full->windows->installer_args, (std::vector<std::string>{"/a", "b c"}));

  // The refusal table rejects this same http endpoint; the flag alone makes the difference.
  auto insecure = read_updater_settings(
      doc(R"({"pubkey":"","endpoints":["http://u.example/"],"dangerousInsecureTransportProtocol":true})"));
  ASSERT_TRUE(insecure.ok()) << insecure.error().text;
  EXPECT_EQ(insecure->endpoints.at(0).scheme, "http");

  for (const char* mode : {"quiet", "passive"}) {
    auto read = read_updater_settings(doc(std::string(R"({"pubkey":"","windows":{"installMode":")") + mode + "\"}}"));
    ASSERT_TRUE(read.ok()) << mode;
    EXPECT_EQ(read->windows->install_mode, std::string(mode) == "quiet" ? InstallMode::Quiet : InstallMode::Passive);
  }
  // For this key null means the same as leaving it out, unlike pubkey or allowDowngrades, where
  // null is a type fault.
  auto windows_null = read_updater_settings(doc(R"({"pubkey":"","windows":null})"));
  ASSERT_TRUE(windows_null.ok());
  EXPECT_FALSE(windows_null->windows.has_value());
}

TEST(UpdaterSettings, StartUpFailureNamesThePlugin) {
  // A default-made json is null, so the reader refuses it. The start-up error must hold both the
  // plugin's name and the reader's own reason, or the user could not tell which setting to change.
  auto state = init_updater_plugin(json());
  ASSERT_FALSE(state.ok());
  EXPECT_NE(state.error().text.find("`updater`"), std::string::npos) << state.error().text;
  EXPECT_NE(state.error().text.find("expected the updater settings"), std::string::npos);

  auto insecure = init_updater_plugin(doc(R"({"pubkey":"","endpoints":["http://u.example/"]})"));
  ASSERT_FALSE(insecure.ok());
  EXPECT_NE(insecure.error().text.find("`updater`"), std::string::npos);
  EXPECT_NE(insecure.error().text.find(kNotSecure), std::string::npos);
}

// Plain json keeps its object keys sorted, but ordered_json keeps them as inserted. This input
// therefore shows that the walk itself imposes the order, so that both types report the same fault
// for the same settings.
TEST(UpdaterSettings, OrderedInputIsWalkedInByteOrder) {
  // Insertion order puts the bad pubkey first; byte order reports allowDowngrades.
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["pubkey"] = 5;
  settings["allowDowngrades"] = "no";
  auto read = read_updater_settings(settings);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "invalid type: string \"no\", expected a boolean");
}

// ---- make_updater ----

UpdaterPluginState state_of(std::string_view settings) {
  auto state = init_updater_plugin(doc(settings));
  EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.error().text);
  // On failure the test is already marked as failed by the line above, and a default state lets
  // the caller go on without reading a value that is not there.
  return state.ok() ? std::move(state).value() : UpdaterPluginState{};
}

// Takes a Result and not a bare path, so that a test can also pass in a failed lookup of the
// executable. The arguments start with the program's own name, as argv does.
ProcessRecord process(Result<std::filesystem::path> exe) {
  ProcessRecord p;
  p.args = {"/opt/parlour/vesks-parlour", "--flag", "x y"};
  p.executable = std::move(exe);
  return p;
}

// Version 3.1.4 with neither a pre-release nor a build part.
const Version kRunning{3, 1, 4, "", ""};

TEST(MakeUpdater, BuildsTheChecker) {
  const auto state = state_of(R"({"endpoints":["https://u.example/parlour/?action=updater&target=windows"],
                                   "pubkey":"K","requireSignedVersion":true})");
  int hook_runs = 0;
  // The lambda holds hook_runs by reference. make_updater has to store it without running it: the
  // count is expected to be 1 after the single explicit call at the end.
  auto made = make_updater(state, "Vesk's Parlour", kRunning, process(std::filesystem::path("/opt/parlour/vesks-parlour")),
                           [&] { ++hook_runs; });
  ASSERT_TRUE(made.ok()) << made.error().message();
  const UpdateChecker& c = *made;
  EXPECT_EQ(c.app_name, "Vesk's Parlour");
  EXPECT_EQ(c.current_version, kRunning);
  ASSERT_EQ(c.endpoints.size(), 1u);
  EXPECT_EQ(c.endpoints[0].href(), "https://u.example/parlour/?action=updater&target=windows");
  EXPECT_TRUE(c.headers.empty());
  EXPECT_FALSE(c.timeout.has_value());
  EXPECT_FALSE(c.proxy.has_value());
  EXPECT_FALSE(c.no_proxy);
  EXPECT_EQ(c.configure_client_hook, nullptr);
  EXPECT_FALSE(c.target.has_value());
  // With no target set, target_value supplies the fallback, which is "windows" here even though
  // the process paths are Unix ones.
  EXPECT_EQ(target_value(c), "windows");
  EXPECT_EQ(c.arch, "x86_64");
  // The folder of the executable: /opt/parlour/vesks-parlour without its last part.
  EXPECT_EQ(c.extract_path, "/opt/parlour");
  EXPECT_TRUE(c.installer_args.empty());
  // The full argument list is kept, program name included, with "x y" still one unquoted entry;
  // quoting is left to the code that builds a command line.
  EXPECT_EQ(c.relaunch_args, (std::vector<std::string>{"/opt/parlour/vesks-parlour", "--flag", "x y"}));
  EXPECT_TRUE(c.relaunch);
  EXPECT_FALSE(c.version_comparator.has_value());
  EXPECT_TRUE(c.settings.require_signed_version);
  // A fatal check, because the hook is dereferenced right after it.
  ASSERT_NE(c.before_exit_hook, nullptr);
  (*c.before_exit_hook)();
  EXPECT_EQ(hook_runs, 1);
}

TEST(MakeUpdater, InstallerArgsAndDowngrades) {
  // The raw string hands the JSON parser two backslashes, which it reads as one, so the argument
  // is /D=C:\x.
  const auto state = state_of(R"({"endpoints":["https://u.example/"],"pubkey":"K","allowDowngrades":true,
                                   "windows":{"installerArgs":["/D=C:\\x"]}})");
  auto made = make_updater(state, "n", kRunning, process(std::filesystem::path("/a/b")), nullptr);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->installer_args, (std::vector<std::string>{"/D=C:\\x"}));
  // Set because allowDowngrades is true; the test above leaves that key out and finds no
  // comparator. The comparator takes the running version first. It accepts 3.1.4+build.2, which
  // differs from 3.1.4 only in its build part, and refuses an identical version.
  ASSERT_TRUE(made->version_comparator.has_value());
  EXPECT_EQ(made->before_exit_hook, nullptr);
  UpdateDescription release;
  release.version = *parse_semver("3.1.4+build.2");
  EXPECT_TRUE((*made->version_comparator)(kRunning, release));
  release.version = kRunning;
  EXPECT_FALSE((*made->version_comparator)(kRunning, release));
}

// The endpoint list is checked first, then the executable lookup, then the folder taken from the
// path. The first row has two faults at once, and the missing endpoints must win.
TEST(MakeUpdater, FailuresInStepOrder) {
  const auto no_endpoints = state_of(R"({"pubkey":""})");
  const auto one = state_of(R"({"pubkey":"","endpoints":["https://u.example/"]})");
  // The failed lookup carries a ready system error text, which has to reach the updater error
  // unchanged.
  const Result<std::filesystem::path> missing = Error{os_error_text(2)};
  struct Case {
    std::string name;
    // Points to one of the two states declared above the table, which live until the end of the
    // test.
    const UpdaterPluginState* state;
    Result<std::filesystem::path> exe;
    UpdaterError::Kind kind;
    std::string message;
  };
  // The parent of "/" is "/" itself and the parent of a bare name is an empty path. Neither is
  // accepted as a folder to extract to, so both rows end in the same error.
  const std::vector<Case> cases = {
      {"no endpoints before the path", &no_endpoints, missing, UpdaterError::Kind::NoEndpoints,
       "Updater does not have any endpoints set."},
      {"no endpoints", &no_endpoints, std::filesystem::path("/a/b"), UpdaterError::Kind::NoEndpoints,
       "Updater does not have any endpoints set."},
      {"path unknown", &one, missing, UpdaterError::Kind::IoFailure, os_error_text(2)},
      {"root path", &one, std::filesystem::path("/"), UpdaterError::Kind::ExtractPathUnknown,
       "Failed to determine updater package extract path."},
      {"bare name", &one, std::filesystem::path("vesks-parlour"), UpdaterError::Kind::ExtractPathUnknown,
       "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = make_updater(*c.state, "n", kRunning, process(c.exe), nullptr);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), c.kind);
    EXPECT_EQ(made.error().message(), c.message);
  }
  // The table compares the lookup error with the output of this same function, so the actual words
  // are pinned here.
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(ProcessRecord, RecordsArgumentsAndResolvedExecutable) {
  const char* argv[] = {"prog", "--a", "b c", nullptr};
  // The count of 3 leaves out the closing null pointer.
  record_process_args(3, argv);
  const ProcessRecord& r = recorded_process();
  EXPECT_EQ(r.args, (std::vector<std::string>{"prog", "--a", "b c"}));
  ASSERT_TRUE(r.executable.ok()) << r.executable.error().text;
  EXPECT_TRUE(r.executable->is_absolute());
  // On Linux this link leads to the running binary, so the record must name the test program
  // itself and not the made-up "prog" from argv.
  EXPECT_TRUE(std::filesystem::equivalent(*r.executable, std::filesystem::canonical("/proc/self/exe")));
  // Resolving the path once more changes nothing, which shows that no symbolic links or dot parts
  // are left in it.
  EXPECT_EQ(std::filesystem::canonical(*r.executable), *r.executable);

  // This overload takes no process record, and the nullptr is the exit hook. It depends on
  // record_process_args having run above, as the next checks compare its result with the recorded
  // data.
  auto made = make_updater(state_of(R"({"pubkey":"","endpoints":["https://u.example/"]})"), "n", kRunning, nullptr);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->extract_path, r.executable->parent_path());
  EXPECT_EQ(made->relaunch_args, r.args);
}

}  // namespace
}  // namespace parlour::updater
