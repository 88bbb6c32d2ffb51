/*
 * Checks the parameter strings made for the Windows installers and the texts for a failed start.
 * The two escape functions quote single arguments, and build_nsis_params and build_msi_params join
 * such arguments with the switches for the installer mode. split_windows_command_line does the
 * reverse and reads a command line back into arguments. It is first held to fixed results and then
 * used to undo randomly made NSIS command lines, so a fault in the splitter should be mended
 * before the round trip is believed.
 */
#include "updater/command_line.hpp"

#include <gtest/gtest.h>

#include <random>

namespace parlour::updater {
namespace {

using Args = std::vector<std::string>;

TEST(EscapeNsisArgument, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"abc", "abc"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"/x", R"("/x")"},
      {"a/b", R"("a/b")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\b)"},
      {R"(x\)", R"(x\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(" \)", R"("\" \\")"},
      {"--title=a b", R"("--title=a b")"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xf0\x9f\x98\x80 x", "\"\xf0\x9f\x98\x80 x\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_nsis_argument(in), out) << in;
}

// The result goes inside the quotes of LAUNCHAPPARGS, where a quote has to be written twice. For
// a"b the outer pair becomes "" on each side and the inner quote becomes four. An argument that
// starts with "-" and contains "=" is split at the first "=", and only the value is quoted.
TEST(EscapeMsiPropertyArgument, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("""")"},
      {"abc", "abc"},
      {"a\tb", "a\tb"},  // only blanks and quotes cause quoting
      {"a/b", "a/b"},
      {"a b", R"(""a b"")"},
      {R"(a"b)", R"(""a""""b"")"},
      {"--title=a b", R"(--title=""a b"")"},
      {"-x=1", "-x=1"},
      {R"(-x="q")", R"(-x=""""""q"""""")"},
      {"-x y=1", R"(-x y=""1"")"},  // split at the first "=" even after a blank
      {"x=a b", R"(""x=a b"")"},    // no leading "-": quoted whole
      {"\xff", "\xef\xbf\xbd"},
      {"a\xff b", "\"\"a\xef\xbf\xbd b\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_msi_property_argument(in), out) << in;
}

// A run of bytes that could still begin a valid character counts as one invalid part: f0 9f 98
// gives a single replacement. In e0 80 the second byte can never follow the first, so each byte
// gets its own.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  const std::string r = "\xef\xbf\xbd";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf0\x9f\x98", r},            // cut short: one replacement
      {"\xf0\x9f\x98x", r + "x"},
      {"\xe0\x80", r + r},            // overlong lead, then a lone continuation
      {"\xed\xa0\x80", r + r + r},    // surrogate
      {"\xc0\xaf", r + r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"a\x80z", "a" + r + "z"},
  };
  // PrintToString escapes the bytes, which keeps a failure readable when the input is not valid
  // text.
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << testing::PrintToString(in);
}

// Saved arguments are escaped and appear only with a relaunch, after /ARGS; without one they are
// dropped. BasicUi has no mode switch and also leaves out /R, even when a relaunch is asked for.
TEST(BuildNsisParams, ModesAndRelaunch) {
  const Args saved = {"a b", "/x"};
  const Args extra = {"x1", "x2"};
  // /ARGS is written even if there is nothing to put after it.
  EXPECT_EQ(build_nsis_params(InstallerMode::Passive, true, {}, {}), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(build_nsis_params(InstallerMode::Passive, true, saved, extra),
            R"(/P /UPDATE /R /ARGS "a b" "/x" x1 x2)");
  EXPECT_EQ(build_nsis_params(InstallerMode::Quiet, true, saved, extra), R"(/S /UPDATE /R /ARGS "a b" "/x" x1 x2)");
  EXPECT_EQ(build_nsis_params(InstallerMode::BasicUi, true, saved, extra), R"(/UPDATE /ARGS "a b" "/x" x1 x2)");
  EXPECT_EQ(build_nsis_params(InstallerMode::Passive, false, saved, extra), "/P /UPDATE x1 x2");
  EXPECT_EQ(build_nsis_params(InstallerMode::Quiet, false, saved, extra), "/S /UPDATE x1 x2");
  EXPECT_EQ(build_nsis_params(InstallerMode::BasicUi, false, saved, {}), "/UPDATE");
  // Installer arguments are appended unchanged, not quoted.
  EXPECT_EQ(build_nsis_params(InstallerMode::Passive, false, {}, {"a b"}), "/P /UPDATE a b");
}

TEST(BuildMsiParams, ModesAndRelaunch) {
  // Already quoted by the caller; build_msi_params puts it after /i unchanged.
  const std::string path = R"("C:\Temp\Vesk's Parlour-3.2.0-installer.msi")";
  const Args saved = {"a b", "c"};
  const Args extra = {"x1", "x2"};
  // Without saved arguments the property is still written, as an empty pair of quotes.
  EXPECT_EQ(build_msi_params(path, InstallerMode::Passive, true, {}, {}),
            "/i " + path + R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // Installer arguments stand before the two properties here, and the saved ones go inside the
  // property's own quotes: "a b" has its quotes doubled, while c needs none.
  EXPECT_EQ(build_msi_params(path, InstallerMode::Passive, true, saved, extra),
            "/i " + path + R"( /passive /promptrestart x1 x2 AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" c")");
  // One empty argument must stay distinct from no arguments: it adds four quotes inside the outer
  // two, six in all.
  EXPECT_EQ(build_msi_params(path, InstallerMode::Quiet, true, {""}, {}),
            "/i " + path + R"( /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""""")");
  EXPECT_EQ(build_msi_params(path, InstallerMode::BasicUi, false, saved, extra),
            "/i " + path + " /qb+ /promptrestart x1 x2");
  EXPECT_EQ(build_msi_params(path, InstallerMode::Passive, false, saved, {}), "/i " + path + " /passive /promptrestart");
}

// The rest of the path is appended to the root as it stands, so a root that ends in a backslash
// gives two in a row. A missing root, or one that is not valid UTF-8, falls back to the bare
// program name.
TEST(MsiexecProgram, FromSystemRoot) {
  EXPECT_EQ(msiexec_program(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_program(std::string(R"(C:\Windows\)")), R"(C:\Windows\\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_program(std::string()), R"(\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexec_program(std::string("C:\\W\xff")), "msiexec.exe");
}

// The splitter is the round trip's oracle, so it is pinned to known results
// of CommandLineToArgvW first.
TEST(SplitWindowsCommandLine, KnownResults) {
  // Backslashes are literal unless a quote follows them: a\\\b is unchanged, while a\\\"b gives
  // a\"b, one backslash for each pair and then a literal quote. A quote in mid-word only switches
  // blanks on or off, so d"e f"g is the single argument "de fg". The first word follows the same
  // rules as the rest, so parameters without a program name can be split.
  const std::vector<std::pair<std::string, Args>> cases = {
      {"", {}},
      {"   \t ", {}},
      {"a", {"a"}},
      {"a  b\tc", {"a", "b", "c"}},
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab")", "c", "d"}},
      {R"("")", {""}},
      {R"("" "")", {"", ""}},
      {R"(""")", {R"(")"}},
      {R"("""")", {R"(")"}},
      {R"("a b)", {"a b"}},
      {R"(\)", {R"(\)"}},
      {R"(\\")", {R"(\)"}},
      {"\"a\tb\"", {"a\tb"}},
      {"a\nb", {"a\nb"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_windows_command_line(in), out) << in;
}

TEST(EscapeNsisArgument, RoundTripsThroughTheWindowsSplitter) {
  // Chosen to make the escape rules collide: backslashes often land next to quotes, three of the
  // pieces force quoting, and the last two are multi-byte characters that must come through whole.
  const std::vector<std::string> alphabet = {"a", " ", "\t", "\\", "\"", "/", "\xc3\xa9", "\xf0\x9f\x98\x80"};
  // The standard fixes what this generator yields for a given seed, and plain remainders are used
  // in place of the library's distributions, so a failing round can be repeated.
  std::mt19937 rng(2024);
  for (int round = 0; round < 5000; ++round) {
    // One to five arguments of up to eight pieces each. Empty ones occur too, and they would
    // vanish in the split if they were not written as "".
    Args args(rng() % 5 + 1);
    for (auto& arg : args) {
      const std::size_t len = rng() % 9;
      for (std::size_t i = 0; i < len; ++i) arg += alphabet[rng() % alphabet.size()];
    }
    std::string joined;
    // joined is empty only before the first argument, because even an empty argument is escaped to
    // two quotes, so no separator is lost.
    for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + escape_nsis_argument(arg);
    ASSERT_EQ(split_windows_command_line(joined), args) << joined;

    // And inside the full NSIS command line the installer receives.
    Args expected = {"/P", "/UPDATE", "/R", "/ARGS"};
    // Each saved argument must come back as one word after the four switches, which shows that
    // none of them runs into /ARGS or into its neighbour.
    expected.insert(expected.end(), args.begin(), args.end());
    ASSERT_EQ(split_windows_command_line(build_nsis_params(InstallerMode::Passive, true, args, {})), expected);
  }
}

// ShellExecuteW signals failure by a value of 32 or less. Some codes share a text, such as 27 and
// 31, and a value without a text of its own, negative ones included, is reported by its number.
TEST(StartErrorText, ByReturnedValue) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "the system is out of memory or resources"},
      {2, "The system cannot find the file specified. (os error 2)"},
      {3, "The system cannot find the path specified. (os error 3)"},
      {5, "Access is denied. (os error 5)"},
      {8, "Not enough memory resources are available to process this command. (os error 8)"},
      {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {12, "ShellExecuteW failed with code 12"},
      {25, "ShellExecuteW failed with code 25"},
      {-2, "ShellExecuteW failed with code -2"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(start_error_text(code), text) << code;
}

}  // namespace
}  // namespace parlour::updater
